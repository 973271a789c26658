#pragma once
// Helpers shared by the update tests.

#include <QCoroTask>
#include <QFile>
#include <QString>
#include <exception>
#include <optional>

#include "common/errors.h"

namespace tarn::test {

/// What a task ended with: its value or its exception. QCoro 0.8's waitFor never returns when the
/// awaited task throws, so tests wait for capture(task) instead.
template <typename T> struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;
    QString errorText() const { return error ? failureText(error) : QString(); }
    template <typename E> bool failedWith() const
    {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const E &) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

template <typename T> QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

inline QCoro::Task<Outcome<bool>> capture(QCoro::Task<> task)
{
    Outcome<bool> outcome;
    try {
        co_await std::move(task);
        outcome.value = true;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace tarn::test
