// The updater's extraction of a package on arbitrary bytes, followed by the checks the updater
// makes before it installs: an UpdaterError is the only way out, and nothing lands outside the
// extraction folder.

#include "install_swap.h"
#include "package_links.h"
#include "safe_extract.h"
#include "updater_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct Workspace
{
    fs::path root;
    Workspace()
    {
        std::string pattern = (fs::temp_directory_path() / "tarn-fuzz-archive-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
    }
    ~Workspace()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Workspace workspace;
    const fs::path archive = workspace.root / "package.zip";
    const fs::path staging = workspace.root / "staging";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    }
    std::error_code error;
    fs::remove_all(staging, error);
    fs::create_directory(staging);
    try {
        tarn::updater::extractArchive(archive, staging);
        tarn::updater::refuseLinksLeaving(tarn::updater::packageRoot(staging, "tarn-player"));
    } catch (const tarn::updater::UpdaterError &) {
    }
    // Whatever was accepted or refused, nothing may have been written beside the folder.
    for (const fs::directory_entry &entry : fs::directory_iterator(workspace.root)) {
        if (entry.path() != archive && entry.path() != staging)
            std::abort();
    }
    fs::remove_all(staging, error);
    return 0;
}
