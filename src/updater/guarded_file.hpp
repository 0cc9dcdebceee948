#pragma once
// Files that must not outlive the work they belong to (lock files, temporary outputs): a guard
// owns the path and deletes the file when it goes away, on every way out.

#include <filesystem>
#include <utility>

namespace velm::updater {

// Deletes the file at `path`; every failure, a missing file included, is ignored.
void remove_guarded_file(const std::filesystem::path& path) noexcept;

class GuardedFile {
  public:
    GuardedFile() = default;
    explicit GuardedFile(std::filesystem::path path) : m_path(std::move(path)) {}
    GuardedFile(GuardedFile&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    GuardedFile& operator=(GuardedFile&& other) noexcept {
        if (this != &other) {
            reset();
            m_path = std::exchange(other.m_path, {});
        }
        return *this;
    }
    GuardedFile(const GuardedFile&) = delete;
    GuardedFile& operator=(const GuardedFile&) = delete;
    ~GuardedFile() { reset(); }

    const std::filesystem::path& path() const { return m_path; }
    // Deletes the file now; the guard then owns nothing.
    void reset() noexcept {
        if (!m_path.empty())
            remove_guarded_file(m_path);
        m_path.clear();
    }
    // Keeps the file: the guard forgets it without deleting it.
    std::filesystem::path release() noexcept { return std::exchange(m_path, {}); }

  private:
    std::filesystem::path m_path;
};

} // namespace velm::updater
