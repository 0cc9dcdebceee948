#pragma once
// What a folder tree holds, entry by entry, so that a test can tell which paths a call changed:
// type and mode of every entry, size, content hash and modification time of files, the target of
// links (never followed). Pipes are never opened.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>

namespace velm::test {

// Path below the root -> what stands there.
using Tree = std::map<std::string, std::string>;

// The tree below `root`, leaving out `skip` and everything below it (an empty `skip` leaves out
// nothing).
inline Tree tree_of(const std::filesystem::path& root, const std::filesystem::path& skip = {}) {
    namespace fs = std::filesystem;
    Tree tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (!skip.empty() && path == skip) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        std::string what = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            what += " file " + std::to_string(content.size()) + " " +
                    std::to_string(std::hash<std::string>{}(content)) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code link_ec;
            what += " link " + fs::read_symlink(path, link_ec).string();
        }
        // By name, never through links: fs::relative would key a link by its target and let the
        // link's entry stand in place of the file it names.
        tree[path.lexically_relative(root).string()] = what;
    }
    return tree;
}

// The paths whose entries differ between two trees: changed, gone or new.
inline std::set<std::string> changed_paths(const Tree& before, const Tree& after) {
    std::set<std::string> out;
    for (const auto& [path, what] : before)
        if (auto it = after.find(path); it == after.end() || it->second != what)
            out.insert(path);
    for (const auto& [path, what] : after)
        if (!before.contains(path))
            out.insert(path);
    return out;
}

} // namespace velm::test
