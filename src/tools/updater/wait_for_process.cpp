#include "wait_for_process.h"

#include "updater_support.h"

#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/types.h>
#endif

namespace tarn::updater {

namespace {

[[noreturn]] void timedOut(std::int64_t pid, std::chrono::milliseconds timeout)
{
    const auto ms = timeout.count();
    const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    throw UpdaterError("process " + std::to_string(pid) + " did not end within " + span);
}

#ifndef _WIN32
// kill(pid, 0) also succeeds for a process that has ended but not been reaped yet by its parent, which
// may take a while; such a zombie holds no files any more, so it counts as ended.
bool isRunning(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line))
        return true; // no /proc to look into: trust kill()
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos || end + 2 >= line.size())
        return true;
    const char state = line[end + 2];
    return state != 'Z' && state != 'X';
}
#endif

} // namespace

void waitForProcessExit(std::int64_t pid, std::chrono::milliseconds timeout)
{
    if (pid <= 0)
        throw UpdaterError("invalid process id " + std::to_string(pid));
#ifdef _WIN32
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        if (::GetLastError() == ERROR_INVALID_PARAMETER)
            return; // no such process: it has already ended
        throw UpdaterError("cannot watch process " + std::to_string(pid) + " (error " +
                           std::to_string(::GetLastError()) + ")");
    }
    const DWORD result = ::WaitForSingleObject(process, static_cast<DWORD>(timeout.count()));
    ::CloseHandle(process);
    if (result == WAIT_TIMEOUT)
        timedOut(pid, timeout);
    if (result != WAIT_OBJECT_0)
        throw UpdaterError("cannot wait for process " + std::to_string(pid));
#else
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (isRunning(static_cast<pid_t>(pid))) {
        if (std::chrono::steady_clock::now() >= deadline)
            timedOut(pid, timeout);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
#endif
}

} // namespace tarn::updater
