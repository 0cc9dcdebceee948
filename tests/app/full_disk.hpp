#pragma once
// A disk that is really full: a tmpfs of a few pages mounted over a folder, filled but for the pages
// a case asks to leave. Mounting needs root; `mounted()` is false otherwise and the test skips.

#include "notes/notes_fixture.hpp"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velm::test {

class FullDisk {
  public:
    explicit FullDisk(const fs::path& where, const std::string& size = "384k") : m_where(where) {
        fs::create_directories(where);
        std::string options = "size=" + size;
        m_mounted = ::geteuid() == 0 && ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    ~FullDisk() {
        if (m_mounted)
            ::umount2(m_where.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    // Fills the disk, then gives `pages` of it back.
    void leave_free(std::size_t pages) {
        fs::path filler = m_where / ".filler";
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        auto size = st.st_size - static_cast<off_t>(pages * 4096);
        ASSERT_EQ(::ftruncate(fd, size < 0 ? 0 : size), 0);
        ::close(fd);
    }

  private:
    fs::path m_where;
    bool m_mounted = false;
};

// The regular files below a folder, by path, with a hash of their texts (the filler aside).
inline std::map<std::string, std::size_t> files_of(const fs::path& data) {
    std::map<std::string, std::size_t> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().filename() != ".filler")
            out[it->path().lexically_relative(data).string()] =
                std::hash<std::string>{}(test::read_file(it->path()));
    return out;
}

} // namespace velm::test
