#pragma once
// Awaiting association tasks in tests. QCoro::waitFor never returns when the task throws, so the
// task is wrapped and its failure rethrown once the loop is over.

#include <QCoroTask>
#include <exception>
#include <optional>
#include <type_traits>

namespace tarn::test {

namespace detail {
inline QCoro::Task<void> captureVoid(QCoro::Task<void> task, std::exception_ptr &error)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
}

template <typename T>
QCoro::Task<void> captureValue(QCoro::Task<T> task, std::optional<T> &value, std::exception_ptr &error)
{
    try {
        value = co_await task;
    } catch (...) {
        error = std::current_exception();
    }
}
} // namespace detail

/// Runs the event loop until `task` ends; returns its value or rethrows its failure.
template <typename T> T wait(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::captureVoid(std::move(task), error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        QCoro::waitFor(detail::captureValue(std::move(task), value, error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
}

} // namespace tarn::test
