#include "core/child_process_lifetime.h"

#include <QProcess>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tarn {

#ifdef Q_OS_LINUX

void tieChildToThisProcess(QProcess *process)
{
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: only async-signal-safe calls.
    process->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // We may have died before the request took effect.
        if (::getppid() != parent)
            ::_exit(127);
    });
}

#elif defined(Q_OS_WIN)

namespace {

// One job for the whole process, never closed by us: the system closes it when we end, and then
// ends every process in it.
HANDLE helperJob()
{
    static const HANDLE job = [] {
        HANDLE handle = ::CreateJobObjectW(nullptr, nullptr);
        if (handle) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            ::SetInformationJobObject(handle, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        }
        return handle;
    }();
    return job;
}

} // namespace

void tieChildToThisProcess(QProcess *process)
{
    QObject::connect(process, &QProcess::started, process, [process] {
        const HANDLE job = helperJob();
        if (!job)
            return;
        HANDLE child =
            ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(process->processId()));
        if (child) {
            ::AssignProcessToJobObject(job, child);
            ::CloseHandle(child);
        }
    });
}

#else

void tieChildToThisProcess(QProcess *) {}

#endif

} // namespace tarn
