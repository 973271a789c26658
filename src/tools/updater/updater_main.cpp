// tarn-player-updater --pid <id> --archive <zip> --install-dir <folder> --executable <name>
//                     [--sha256 <digest>] [--wait-seconds <n>]
// Waits for the player (process <id>) to end, checks the package against <digest>, replaces <folder>
// with the contents of <zip> and starts <folder>/<name>. On any failure the installation stays as it
// was, the exit code is 1, and once the player has ended the installed one is started again with
// "--update-failed=<reason>" so that the user learns what happened.

#include "install_swap.h"
#include "package_links.h"
#include "safe_extract.h"
#include "sha256_file.h"
#include "start_program.h"
#include "updater_support.h"
#include "wait_for_process.h"

#include <cctype>
#include <charconv>
#include <clocale>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
// <shellapi.h> uses what <windows.h> declares. The blank line keeps include sorting from swapping them.
#include <windows.h>

#include <shellapi.h>
#else
#include <langinfo.h>
#endif

namespace fs = std::filesystem;
using namespace tarn::updater;

namespace {

constexpr int defaultWaitSeconds = 60;

struct Options
{
    std::int64_t pid = 0;
    fs::path archive;
    fs::path installDir;
    std::string executable;
    std::string sha256;
    int waitSeconds = defaultWaitSeconds;
};

std::vector<std::string> utf8Arguments([[maybe_unused]] int argc, [[maybe_unused]] char **argv)
{
    std::vector<std::string> arguments;
#ifdef _WIN32
    // argv is in the ANSI code page; read the real (UTF-16) command line instead.
    int count = 0;
    wchar_t **wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i)
        arguments.push_back(utf8FromPath(fs::path(wide[i])));
    ::LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
#endif
    return arguments;
}

template <typename Number>
Number parseNumber(const std::string &option, const std::string &text, Number minimum)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < minimum)
        throw UpdaterError("invalid value for " + option + ": \"" + text + "\"");
    return value;
}

Options parseOptions(const std::vector<std::string> &arguments)
{
    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string &option = arguments[i];
        if (option != "--pid" && option != "--archive" && option != "--install-dir" &&
            option != "--executable" && option != "--sha256" && option != "--wait-seconds")
            throw UpdaterError("unknown argument \"" + option + "\"");
        if (i + 1 >= arguments.size())
            throw UpdaterError("missing value for " + option);
        if (!values.emplace(option, arguments[i + 1]).second)
            throw UpdaterError(option + " is given twice");
    }
    for (const char *required : {"--pid", "--archive", "--install-dir", "--executable"}) {
        if (!values.count(required) || values[required].empty())
            throw UpdaterError(std::string("missing ") + required);
    }

    Options options;
    options.pid = parseNumber<std::int64_t>("--pid", values["--pid"], 1);
    options.archive = fs::absolute(pathFromUtf8(values["--archive"]));
    options.installDir = pathFromUtf8(values["--install-dir"]);
    options.executable = values["--executable"];
    if (values.count("--sha256")) {
        options.sha256 = values["--sha256"];
        for (char &c : options.sha256)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (options.sha256.size() != 64 ||
            options.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
            throw UpdaterError("invalid value for --sha256");
    }
    if (values.count("--wait-seconds"))
        options.waitSeconds = parseNumber<int>("--wait-seconds", values["--wait-seconds"], 0);

    // Only a program directly inside the installation folder may be started.
    const std::string &name = options.executable;
    if (name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos)
        throw UpdaterError("--executable must be a file name inside the installation folder");
    return options;
}

// The updater runs as a copy in the temporary folder and must need nothing from the installation
// it replaces, so it uses no Qt (no QCommandLineParser) and reads its few options itself.
constexpr const char *usage =
    "Usage: tarn-player-updater --pid <id> --archive <zip> --install-dir <folder> --executable <name>\n"
    "                           [--wait-seconds <n>]\n"
    "Waits for the player (process <id>) to end, replaces <folder> with the contents of <zip> and\n"
    "starts <folder>/<name>. On any failure the installation stays as it was and the exit code is 1.\n"
    "\n"
    "  --pid <id>             the process to wait for\n"
    "  --archive <zip>        the update package; removed once installed\n"
    "  --install-dir <folder> the installation folder to replace\n"
    "  --executable <name>    the program to start afterwards, a file name inside the folder\n"
    "  --wait-seconds <n>     how long to wait for the process to end (default 60)\n"
    "  -h, --help             show this help\n";

bool asksForHelp(const std::vector<std::string> &arguments)
{
    // Options come in pairs with their values, so only an option's place can hold --help.
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        if (arguments[i] == "--help" || arguments[i] == "-h")
            return true;
    }
    return false;
}

void useUtf8Names()
{
#ifndef _WIN32
    // libarchive converts entry names to the locale's character set; make that UTF-8.
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
#endif
}

void run(const Options &options, bool &playerEnded)
{
    std::error_code error;
    if (!fs::is_regular_file(options.archive, error))
        throw UpdaterError("the archive " + quoted(options.archive) + " does not exist");
    // The real folder, so that a link to it is not what gets renamed.
    const fs::path installDir = fs::canonical(options.installDir, error);
    if (error || !fs::is_directory(installDir))
        throw UpdaterError("the installation folder " + quoted(options.installDir) + " does not exist");
    if (installDir == installDir.root_path() || !installDir.has_filename())
        throw UpdaterError("cannot replace " + quoted(installDir));

    waitForProcessExit(options.pid, std::chrono::seconds(options.waitSeconds));
    playerEnded = true;

    // Checked again now, right before use: the file may have changed since the player checked it.
    if (!options.sha256.empty() && sha256OfFile(options.archive) != options.sha256)
        throw UpdaterError("更新包 SHA256 校验失败");

    const fs::path staging = makeStagingFolder(installDir);
    try {
        extractArchive(options.archive, staging);
        const fs::path content = packageRoot(staging, options.executable);
        // Judged from the folder that becomes the installation, before anything follows a link.
        refuseLinksLeaving(content);
        const fs::path program = content / pathFromUtf8(options.executable);
#ifndef _WIN32
        // A package made on Windows carries no execute permission.
        fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
#endif
        swapInstallation(content, installDir);
    } catch (...) {
        fs::remove_all(staging, error);
        throw;
    }
    fs::remove_all(staging, error); // empty, or gone when it was the package root itself

    // The package has been used up; nobody else is left to remove it.
    fs::remove(options.archive, error);
    startDetached(installDir / pathFromUtf8(options.executable), installDir);
    std::cout << "tarn-player-updater: installed the update in " << quoted(installDir) << "\n";
}

// The player has ended and the update failed: start the installed one again, telling it why.
void restartInstalledPlayer(const Options &options, const std::string &reason)
{
    try {
        std::error_code error;
        const fs::path installDir = fs::canonical(options.installDir, error);
        if (error)
            return;
        startDetached(installDir / pathFromUtf8(options.executable), installDir,
                      {"--update-failed=" + reason});
    } catch (const std::exception &e) {
        std::cerr << "tarn-player-updater: error: " << e.what() << "\n";
    }
}

} // namespace

int main(int argc, char **argv)
{
    useUtf8Names();
    std::optional<Options> options;
    bool playerEnded = false;
    try {
        const std::vector<std::string> arguments = utf8Arguments(argc, argv);
        if (asksForHelp(arguments)) {
            std::cout << usage;
            return 0;
        }
        options = parseOptions(arguments);
        run(*options, playerEnded);
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "tarn-player-updater: error: " << e.what() << "\n";
        if (options && playerEnded)
            restartInstalledPlayer(*options, e.what());
        return 1;
    }
}
