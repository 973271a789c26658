#include "process_runner.h"

#include "child_process_lifetime.h"

#include <QProcess>
#include <coroutine>
#include <exception>
#include <utility>

namespace tarn {

ProcessException::ProcessException(QString message, QString executable, QStringList arguments)
    : TarnException(std::move(message)), m_executable(std::move(executable)),
      m_arguments(std::move(arguments))
{
}

QString ProcessException::text() const
{
    return QStringLiteral("ProcessException: ") + message() + QStringLiteral("\n  Command: ") + m_executable +
           QLatin1Char(' ') + m_arguments.join(QLatin1Char(' '));
}

void ErrorLineKeeper::add(const QString &line)
{
    if (m_lines.size() >= kMaxLines)
        m_lines.removeFirst();
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty())
        m_lines.append(trimmed);
}

QString ErrorLineKeeper::lastOr(const QString &fallback) const
{
    return m_lines.isEmpty() ? fallback : m_lines.constLast();
}

namespace {

/// Splits a byte stream into lines at \n, \r\n or a lone \r. Splitting the raw bytes is safe for
/// UTF-8 (neither byte occurs inside a multi-byte sequence); each whole line is then decoded, with
/// malformed bytes replaced by U+FFFD.
class LineSplitter
{
public:
    template <typename Emit> void feed(const QByteArray &data, Emit &&sink)
    {
        for (const char c : data) {
            if (m_afterCr) {
                m_afterCr = false;
                if (c == '\n')
                    continue;
            }
            if (c == '\n' || c == '\r') {
                m_afterCr = c == '\r';
                const QString line = QString::fromUtf8(m_buffer);
                m_buffer.clear();
                sink(line);
            } else {
                m_buffer.append(c);
            }
        }
    }

    template <typename Emit> void finish(Emit &&sink)
    {
        if (!m_buffer.isEmpty()) {
            const QString line = QString::fromUtf8(m_buffer);
            m_buffer.clear();
            sink(line);
        }
    }

private:
    QByteArray m_buffer;
    bool m_afterCr = false;
};

} // namespace

struct ProcessRunner::Run
{
    QProcess *process = nullptr;
    LineSplitter stdoutSplitter;
    LineSplitter stderrSplitter;
    LineCallback onStdoutLine;
    LineCallback onStderrLine;
    ProcessResult result;
    ErrorLineKeeper errorLines;
    std::optional<QString> startError;
    std::exception_ptr callbackError;
    bool cancelled = false;
    bool done = false;
    bool runnerGone = false; // the runner was destroyed: the resumed flow must not touch it
    std::coroutine_handle<> waiter;

    struct Ended
    {
        Run *run;
        bool await_ready() const noexcept { return run->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { run->waiter = handle; }
        void await_resume() const noexcept {}
    };

    // A callback must not throw into Qt's event loop: the first failure ends the run and is
    // raised from run() instead.
    void deliver(const LineCallback &callback, const QString &line)
    {
        if (!callback || callbackError || runnerGone) // an ended flow's callback may refer to its frame
            return;
        try {
            callback(line);
        } catch (...) {
            callbackError = std::current_exception();
            if (process)
                process->kill();
        }
    }

    void stdoutLine(const QString &line)
    {
        if (onStdoutLine)
            deliver(onStdoutLine, line);
        else
            result.stdoutLines.append(line);
    }

    void stderrLine(const QString &line)
    {
        errorLines.add(line);
        if (onStderrLine)
            deliver(onStderrLine, line);
        else
            result.stderrLines.append(line);
    }

    void readStdout()
    {
        if (process)
            stdoutSplitter.feed(process->readAllStandardOutput(),
                                [this](const QString &l) { stdoutLine(l); });
    }

    void readStderr()
    {
        if (process)
            stderrSplitter.feed(process->readAllStandardError(), [this](const QString &l) { stderrLine(l); });
    }
};

ProcessRunner::ProcessRunner(QObject *parent) : QObject(parent) {}

ProcessRunner::~ProcessRunner()
{
    m_destroying = true;
    const std::shared_ptr<Run> run = std::move(m_run);
    if (!run)
        return;
    if (QProcess *process = std::exchange(run->process, nullptr)) {
        QObject::disconnect(process, nullptr, this, nullptr);
        process->kill();
        process->waitForFinished(3000);
        // We may be inside one of the process's own signals (a line callback ended our owner).
        process->deleteLater();
    }
    // The awaiting flow ends now, as cancelled, so that its frame is freed; a resume queued by
    // finish() dies with us. The flow must not touch what is being destroyed (its owner checks).
    run->done = true;
    run->cancelled = true;
    run->runnerGone = true;
    if (auto waiter = std::exchange(run->waiter, {}))
        waiter.resume();
}

bool ProcessRunner::isRunning() const
{
    return m_run != nullptr;
}

void ProcessRunner::cancel()
{
    if (m_run && m_run->process && !m_run->done) {
        m_run->cancelled = true;
        m_run->process->kill();
    }
}

void ProcessRunner::finish(const std::shared_ptr<Run> &run)
{
    if (run->done)
        return;
    run->done = true;
    if (QProcess *process = std::exchange(run->process, nullptr)) {
        QObject::disconnect(process, nullptr, this, nullptr);
        process->deleteLater();
    }
    run->result.errorLines = run->errorLines.lines();
    // Resume from the event loop, not from inside QProcess's own signal, so the awaiting flow may
    // start the next tool or drop this runner freely.
    QMetaObject::invokeMethod(
        this,
        [run] {
            if (auto waiter = std::exchange(run->waiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<ProcessResult> ProcessRunner::run(QString program, QStringList arguments,
                                              QString workingDirectory, LineCallback onStdoutLine,
                                              LineCallback onStderrLine)
{
    if (m_destroying) // a flow resumed by our destructor must not start another child
        throw ProcessCancelledException();
    if (m_run)
        throw StateException(QStringLiteral("A process is already running"));

    auto run = std::make_shared<Run>();
    run->onStdoutLine = std::move(onStdoutLine);
    run->onStderrLine = std::move(onStderrLine);
    m_run = run;

    auto *process = new QProcess;
    run->process = process;
    process->setProgram(program);
    process->setArguments(arguments);
    if (!workingDirectory.isEmpty())
        process->setWorkingDirectory(workingDirectory);
    process->setStandardInputFile(QProcess::nullDevice());
    tieChildToThisProcess(process);
#ifdef Q_OS_WIN
    // A console tool started from the windowed player must not open a console window of its own.
    process->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= 0x08000000; // CREATE_NO_WINDOW
    });
#endif

    connect(process, &QProcess::readyReadStandardOutput, this, [run] { run->readStdout(); });
    connect(process, &QProcess::readyReadStandardError, this, [run] { run->readStderr(); });
    connect(process, &QProcess::finished, this, [this, run](int exitCode, QProcess::ExitStatus status) {
        // QProcess has already drained both pipes into its buffers by now.
        run->readStdout();
        run->readStderr();
        run->stdoutSplitter.finish([&](const QString &l) { run->stdoutLine(l); });
        run->stderrSplitter.finish([&](const QString &l) { run->stderrLine(l); });
        run->result.crashed = status == QProcess::CrashExit;
        run->result.exitCode = run->result.crashed ? -1 : exitCode;
        finish(run);
    });
    connect(process, &QProcess::errorOccurred, this, [this, run](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && run->process) {
            run->startError = run->process->errorString();
            finish(run);
        }
    });

    process->start();
    co_await Run::Ended{run.get()};
    if (run->runnerGone)
        throw ProcessCancelledException();
    m_run.reset();

    if (run->callbackError)
        std::rethrow_exception(run->callbackError);
    if (run->cancelled)
        throw ProcessCancelledException();
    if (run->startError)
        throw ProcessException(*run->startError, program, arguments);
    co_return std::move(run->result);
}

} // namespace tarn
