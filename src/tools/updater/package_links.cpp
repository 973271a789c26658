#include "package_links.h"

#include "updater_support.h"

#include <cctype>
#include <deque>
#include <string>
#include <vector>

namespace tarn::updater {

namespace fs = std::filesystem;

namespace {

constexpr int maxLinkHops = 40; // as Linux allows when it resolves a path

fs::path joined(const fs::path &root, const std::vector<std::string> &components)
{
    fs::path path = root;
    for (const std::string &piece : components)
        path /= pathFromUtf8(piece);
    return path;
}

// Walks from `folder` (components under root) along `target` the way the system would, following
// every link met on the way. False as soon as a step would climb above root.
bool staysInside(const fs::path &root, std::vector<std::string> folder, const std::string &target)
{
    if (target.empty() || isAbsolutePackagePath(target))
        return false;
    std::deque<std::string> pending;
    for (const std::string &piece : splitPackagePath(target))
        pending.push_back(piece);
    int hops = 0;
    while (!pending.empty()) {
        const std::string piece = pending.front();
        pending.pop_front();
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            if (folder.empty())
                return false;
            folder.pop_back();
            continue;
        }
        folder.push_back(piece);
        std::error_code error;
        const fs::path here = joined(root, folder);
        if (!fs::is_symlink(fs::symlink_status(here, error)))
            continue; // a file, a folder, or nothing yet: the walk goes on by name
        if (++hops > maxLinkHops)
            return false;
        const std::string next = utf8FromPath(fs::read_symlink(here, error));
        if (error || next.empty() || isAbsolutePackagePath(next))
            return false;
        folder.pop_back(); // a link's target starts from the folder that holds the link
        const std::vector<std::string> expanded = splitPackagePath(next);
        pending.insert(pending.begin(), expanded.begin(), expanded.end());
    }
    return true;
}

} // namespace

void refuseLinksLeaving(const fs::path &root)
{
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it);
         it.increment(error)) {
        if (!it->is_symlink(error))
            continue;
        const fs::path relative = it->path().lexically_relative(root);
        std::vector<std::string> folder;
        for (const fs::path &piece : relative.parent_path())
            folder.push_back(utf8FromPath(piece));
        std::error_code readError;
        const std::string target = utf8FromPath(fs::read_symlink(it->path(), readError));
        if (readError || !staysInside(root, folder, target))
            throw UpdaterError("更新包中的链接“" + utf8FromPath(relative) + "”（→ " + target +
                               "）指向安装目录之外或无法解析");
    }
    if (error)
        throw UpdaterError("cannot look through the extracted update " + quoted(root) + ": " +
                           error.message());
}

} // namespace tarn::updater
