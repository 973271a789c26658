#include "install_swap.h"

#include "updater_support.h"

#include <chrono>
#include <iostream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tarn::updater {

namespace fs = std::filesystem;

namespace {

long long ownProcessId()
{
#ifdef _WIN32
    return static_cast<long long>(::GetCurrentProcessId());
#else
    return static_cast<long long>(::getpid());
#endif
}

// A sibling of `installDir` named ".<name>.<tag>-<pid>[-n]" that does not exist yet.
fs::path freeSibling(const fs::path &installDir, const std::string &tag)
{
    const fs::path parent = installDir.parent_path();
    const std::string base =
        "." + utf8FromPath(installDir.filename()) + "." + tag + "-" + std::to_string(ownProcessId());
    for (int n = 0;; ++n) {
        const fs::path candidate = parent / pathFromUtf8(n == 0 ? base : base + "-" + std::to_string(n));
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error)))
            return candidate;
    }
}

// Windows refuses to rename a folder for a moment after a process using it ended, or while a virus
// scanner or the indexer looks into it, so renames there are retried for a few seconds.
bool renameWithRetry(const fs::path &from, const fs::path &to, std::error_code &error)
{
#ifdef _WIN32
    const int attempts = 25;
#else
    const int attempts = 1;
#endif
    for (int attempt = 0; attempt < attempts; ++attempt) {
        fs::rename(from, to, error);
        if (!error)
            return true;
        if (attempt + 1 < attempts)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

} // namespace

fs::path makeStagingFolder(const fs::path &installDir)
{
    const fs::path staging = freeSibling(installDir, "update");
    std::error_code error;
    if (!fs::create_directory(staging, error) || error)
        throw UpdaterError("cannot create the folder " + quoted(staging) + ": " + error.message());
    return staging;
}

fs::path packageRoot(const fs::path &staging, const std::string &executable)
{
    std::error_code error;
    if (fs::is_regular_file(staging / pathFromUtf8(executable), error))
        return staging;
    fs::path only;
    int count = 0;
    for (fs::directory_iterator it(staging, error), end; !error && it != end; it.increment(error)) {
        only = it->path();
        ++count;
    }
    if (count == 1 && fs::is_directory(fs::symlink_status(only, error)) &&
        fs::is_regular_file(only / pathFromUtf8(executable), error))
        return only;
    throw UpdaterError("the archive does not contain \"" + executable + "\"");
}

void swapInstallation(const fs::path &newContent, const fs::path &installDir)
{
    const fs::path backup = freeSibling(installDir, "previous");
    std::error_code error;
    // The new folder gets the access rights of the one it replaces.
    const fs::file_status installStatus = fs::status(installDir, error);
    if (!error)
        fs::permissions(newContent, installStatus.permissions(), error);
    if (!renameWithRetry(installDir, backup, error))
        throw UpdaterError("cannot move the installation " + quoted(installDir) +
                           " aside: " + error.message());
    if (!renameWithRetry(newContent, installDir, error)) {
        const std::string reason = error.message();
        std::error_code restoreError;
        if (!renameWithRetry(backup, installDir, restoreError))
            throw UpdaterError("cannot put the update in place (" + reason +
                               ") nor restore the installation; it is kept in " + quoted(backup));
        throw UpdaterError("cannot put the update in place: " + reason);
    }

    // The update is in place and is the package's content alone: nothing of the old installation
    // is carried over, so a library or helper the new version dropped is gone with it.
    fs::remove_all(backup, error);
    if (error)
        std::cerr << "tarn-player-updater: warning: cannot remove " << quoted(backup) << ": "
                  << error.message() << "\n";
}

} // namespace tarn::updater
