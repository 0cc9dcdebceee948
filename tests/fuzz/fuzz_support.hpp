#pragma once
// Shared by the fuzz targets: a failed invariant must stop the fuzzer with the input that broke it,
// so it is reported as a crash rather than returned as a normal result.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

#define VELM_FUZZ_CHECK(cond)                                                                        \
    do {                                                                                             \
        if (!(cond)) {                                                                               \
            std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);       \
            std::abort();                                                                            \
        }                                                                                            \
    } while (0)

namespace velm::fuzz {

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Positioned reader errors always end with " at line L column C" (line and column from 1).
inline bool ends_with_position(std::string_view message) {
    auto at = message.rfind(" at line ");
    if (at == std::string_view::npos)
        return false;
    std::string_view rest = message.substr(at + 9);
    auto column = rest.find(" column ");
    if (column == std::string_view::npos || column == 0)
        return false;
    std::string_view line = rest.substr(0, column), col = rest.substr(column + 8);
    auto digits = [](std::string_view s) {
        if (s.empty() || s.front() == '0')
            return false;
        for (char c : s)
            if (c < '0' || c > '9')
                return false;
        return true;
    };
    return digits(line) && digits(col);
}

// A folder of its own for the whole run (targets that work on real files): in /dev/shm where there
// is one, since the stores sync every write to disk and a disk makes that the whole cost of a run.
inline std::filesystem::path make_fuzz_root(const char* name) {
    std::error_code ec;
    std::string base = ::access("/dev/shm", W_OK) == 0 && std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/velm-fuzz-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every entry below `dir` with what it holds: a file's bytes, a link's target, "dir" for a
// folder. Links are listed, never followed. Two equal snapshots mean nothing changed.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink())
            out[it->path().string()] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[it->path().string()] = "dir";
        else if (it->is_regular_file()) {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            out[it->path().string()] = "file:" + text.str();
        }
    }
    return out;
}

} // namespace velm::fuzz
