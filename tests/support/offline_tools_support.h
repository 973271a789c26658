#pragma once
// Helpers for the external-tool tests: awaiting tasks that may throw, and small tool scripts.

#include "common/errors.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>
#include <exception>
#include <optional>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#endif

namespace tarn::test {

/// A finished task: its value, or the failure it ended with.
template <typename T> struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;

    /// The failure's text form, or empty when the task succeeded.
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

namespace detail {
template <typename T> QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = co_await task;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}
} // namespace detail

/// Runs the event loop until `task` ends. (QCoro::waitFor never returns when the task throws.)
template <typename T> Outcome<T> await(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(detail::capture<T>(std::move(task)));
}

/// Writes an executable /bin/sh script `name` with `body` into `folder`; returns its path.
inline QString writeScript(const QString &folder, const QString &name, const QByteArray &body)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write("#!/bin/sh\n");
    file.write(body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ExeGroup);
    return path;
}

/// Whether a process with this id still exists (and is not a zombie).
inline bool processAlive(qint64 pid)
{
#ifdef Q_OS_UNIX
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text.at(close + 2) != 'Z';
#else
    Q_UNUSED(pid);
    return false;
#endif
}

/// Names in `folder` that begin with `prefix`.
inline QStringList entriesWithPrefix(const QString &folder, const QString &prefix)
{
    return QDir(folder).entryList({prefix + QLatin1Char('*')},
                                  QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace tarn::test
