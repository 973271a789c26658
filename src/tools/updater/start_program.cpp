/*
 * Launches a program that outlives the updater, with one implementation for Windows and one for
 * POSIX systems. Windows takes a single command line, so the arguments are quoted and joined into
 * one string. Elsewhere a forked child detaches itself and execs, while the parent blocks on a
 * pipe until it learns whether that worked.
 */
#include "start_program.h"

#include "updater_support.h"

#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tarn::updater {

#ifdef _WIN32

namespace {

// One argument as CommandLineToArgvW reads it back: quoted, with backslashes before a quote doubled.
std::wstring quotedArgument(const std::wstring &argument)
{
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A quote needs the backslashes before it doubled, plus one to escape itself: one
        // backslash and a quote become three and a quote. Before other characters backslashes stay
        // as they are.
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    // The closing quote follows, so trailing backslashes are doubled too, or they would escape it.
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

} // namespace

void startDetached(const std::filesystem::path &program, const std::filesystem::path &workingDir,
                   const std::vector<std::string> &arguments)
{
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    for (const std::string &argument : arguments)
        commandLine += L" " + quotedArgument(pathFromUtf8(argument).wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write to the command line, hence the mutable buffer.
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, workingDir.c_str(), &startup,
                          &info))
        throw UpdaterError("cannot start " + quoted(program) + " (error " + std::to_string(::GetLastError()) +
                           ")");
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
}

#else

void startDetached(const std::filesystem::path &program, const std::filesystem::path &workingDir,
                   const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    const std::string path = program.string();
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    // The child reports a failed exec through this pipe; a successful exec closes it unread.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw UpdaterError(std::string("cannot start the program: ") + std::strerror(errno));
    // Converted before the fork so that the child need not allocate memory for it.
    const std::string folder = workingDir.string();
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first because close() may overwrite errno.
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw UpdaterError(std::string("cannot start the program: ") + std::strerror(error));
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        int error = 0;
        if (::chdir(folder.c_str()) != 0) {
            error = errno;
        } else {
            ::execv(path.c_str(), argv.data());
            error = errno;
        }
        // Reached only when chdir or execv failed; _exit then skips the exit handlers and stdio
        // buffers inherited from the parent.
        [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof(error));
        ::_exit(127);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof(error));
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // A successful exec leaves only end of file, so got is 0. A whole int is the child's errno,
    // such as ENOENT for a missing program; that child is exiting, so it is reaped here.
    if (got == static_cast<ssize_t>(sizeof(error))) {
        ::waitpid(child, nullptr, 0);
        throw UpdaterError("cannot start " + quoted(program) + ": " + std::strerror(error));
    }
}

#endif

} // namespace tarn::updater
