#pragma once
// Shared by the fuzz targets: a failed invariant must stop the fuzzer with the input that broke it,
// so it is reported as a crash rather than returned as a normal result.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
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

// Wraps one bracketed value of the input in more levels of the same kind (arrays in arrays,
// objects in objects), as many as the input already has bytes at most: the mutation that takes a
// nested value deeper. Byte-wise mutations only get there by adding matching brackets on both
// sides at once, so without it a reader's depth is hardly ever tried. Returns the new size, or 0
// when the input holds no bracketed value or there is no room.
inline std::size_t deepen_nesting(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed) {
    std::minstd_rand rng(seed);
    if (size == 0)
        return 0;
    // The first bracket at or after a random place, and its match (strings skipped).
    std::size_t open = rng() % size;
    while (open < size && data[open] != '[' && data[open] != '{')
        ++open;
    if (open == size)
        return 0;
    std::size_t close = open + 1, depth = 1;
    bool in_string = false;
    for (; close < size && depth > 0; ++close) {
        std::uint8_t c = data[close];
        if (in_string) {
            if (c == '\\')
                ++close;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    if (depth != 0)
        return 0;
    const bool array = data[open] == '[';
    const std::string_view before = array ? std::string_view("[") : std::string_view("{\"a\":");
    const std::string_view after = array ? std::string_view("]") : std::string_view("}");
    const std::size_t unit = before.size() + after.size();
    if (max_size <= size || (max_size - size) / unit == 0)
        return 0;
    std::size_t levels = 1 + rng() % std::min<std::size_t>(size, (max_size - size) / unit);
    std::string out(reinterpret_cast<const char*>(data), open);
    for (std::size_t i = 0; i < levels; ++i)
        out += before;
    out.append(reinterpret_cast<const char*>(data) + open, close - open);
    for (std::size_t i = 0; i < levels; ++i)
        out += after;
    out.append(reinterpret_cast<const char*>(data) + close, size - close);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

} // namespace velm::fuzz

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

// The targets that read JSON mutate with libFuzzer's own mutations and, one time in sixteen, with
// deepen_nesting (rarely enough that the corpus is not all deep values).
#define VELM_FUZZ_JSON_MUTATOR()                                                                     \
    extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size, \
                                                   unsigned int seed) {                              \
        if (seed % 16 == 0)                                                                           \
            if (std::size_t deeper = velm::fuzz::deepen_nesting(data, size, max_size, seed / 16))    \
                return deeper;                                                                       \
        return LLVMFuzzerMutate(data, size, max_size);                                               \
    }
