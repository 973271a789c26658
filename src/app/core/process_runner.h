#pragma once
// Runs one external tool at a time as a child process and reports its output line by line.

#include "common/errors.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tarn {

/// A tool that could not be started or that failed. Text form:
/// "ProcessException: <message>\n  Command: <executable> <arguments joined by blanks>".
class ProcessException : public TarnException
{
public:
    ProcessException(QString message, QString executable, QStringList arguments);
    const QString &executable() const { return m_executable; }
    const QStringList &arguments() const { return m_arguments; }
    QString text() const override;

private:
    QString m_executable;
    QStringList m_arguments;
};

/// The run was ended by ProcessRunner::cancel(). Services turn it into their own cancellation.
class ProcessCancelledException : public TarnException
{
public:
    ProcessCancelledException() : TarnException(QStringLiteral("Process cancelled")) {}
};

/// Keeps the last error lines of a run: before each line, when 30 are held the oldest is dropped;
/// then the trimmed line is added unless it is blank.
class ErrorLineKeeper
{
public:
    static constexpr int kMaxLines = 30;
    void add(const QString &line);
    const QStringList &lines() const { return m_lines; }
    /// The last kept line, or `fallback` when none was kept.
    QString lastOr(const QString &fallback) const;

private:
    QStringList m_lines;
};

struct ProcessResult
{
    /// The exit code; -1 when the process crashed (killed by a signal, not through cancel()).
    int exitCode = 0;
    bool crashed = false;
    /// Every line of standard output, unless a standard-output callback took them.
    QStringList stdoutLines;
    /// Every line of standard error, unless a standard-error callback took them.
    QStringList stderrLines;
    /// Standard error by the last-30-lines rule (always collected).
    QStringList errorLines;
    /// The last kept error line, or `fallback` when none was kept.
    QString lastErrorLine(const QString &fallback) const
    {
        return errorLines.isEmpty() ? fallback : errorLines.constLast();
    }
};

/// Starts a program with an argument list (never through a shell), reads both of its output
/// streams as they arrive (UTF-8, malformed bytes replaced; lines split at \n, \r\n or \r) and
/// finishes when the exit code is known and both streams are drained.
///
/// Callbacks: write them as named locals before the co_await, never as a lambda inside the
/// co_await expression; GCC 12 destroys such a lambda's captures twice.
///
/// One run at a time per runner. If the runner is destroyed during a run, the child is killed and
/// the awaiting coroutine is resumed at once, from the destructor, with ProcessCancelledException,
/// so that no flow is left waiting for ever. That flow then runs while its owner is being
/// destroyed: after the co_await it must check that its owner still exists (a QPointer cleared
/// by the owner's destruction, or a flag the owner sets first) before touching it.
class ProcessRunner : public QObject
{
    Q_OBJECT
public:
    using LineCallback = std::function<void(const QString &line)>;

    explicit ProcessRunner(QObject *parent = nullptr);
    ~ProcessRunner() override;

    /// Runs `program` with `arguments` in `workingDirectory` (empty: inherit ours) and returns its
    /// result whatever the exit code. Throws ProcessException (message from the system, the full
    /// argument list) when it cannot be started, ProcessCancelledException after cancel(), and
    /// StateException when a run is already in progress.
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments, QString workingDirectory = {},
                                   LineCallback onStdoutLine = {}, LineCallback onStderrLine = {});

    /// Kills the running child, if any; the awaiting run then ends with ProcessCancelledException.
    void cancel();

    bool isRunning() const;

private:
    struct Run;
    void finish(const std::shared_ptr<Run> &run);

    std::shared_ptr<Run> m_run;
    bool m_destroying = false;
};

} // namespace tarn
