#pragma once
// A data folder just generated has every note folder in the store's racy window (a folder changed
// within the last two seconds is listed again on every request); a library in use has at most the
// folder of its last save there. Benchmarks of the library as a user opens it wait that out.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::bench {

// Until every folder below `notes` (and itself) last changed more than two seconds ago.
inline void wait_past_racy_window(const std::filesystem::path& notes) {
    std::int64_t newest = 0;
    auto take = [&](const std::filesystem::path& folder) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0)
            newest = std::max<std::int64_t>(newest, st.st_mtim.tv_sec);
    };
    take(notes);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(notes, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec))
            take(it->path());
    for (;;) {
        auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        if (now - newest >= 3)
            return;
        ::usleep(100'000);
    }
}

} // namespace velm::bench
