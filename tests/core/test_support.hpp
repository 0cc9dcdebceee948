#pragma once
// Temporary folders, files and environment variables for the core suites; everything is put back
// when the test ends.

#include "core/paths.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace velm::test {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velm-core-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        m_path = made ? std::filesystem::path(made) : std::filesystem::path(pattern);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        // Tests may leave read-only folders behind; make them writable so they can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& rest) const { return m_path / rest; }

  private:
    std::filesystem::path m_path;
};

// Sets or unsets variables for one test and restores the previous values.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    ScopedEnv& set(const std::string& name, const std::string& value) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
        return *this;
    }
    ScopedEnv& unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
        return *this;
    }

  private:
    void save(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Every variable that decides a folder, cleared, with HOME pointed at `home`.
inline void isolate_folders(ScopedEnv& env, const std::filesystem::path& home) {
    for (const char* name : {"VELM_JOTLEAF_CONFIG_DIR", "CORVEL_JOTLEAF_CONFIG_DIR", "VELM_JOTLEAF_DATA_DIR",
                             "CORVEL_JOTLEAF_DATA_DIR", "USERPROFILE", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR",
                             "XDG_DATA_HOME"})
        env.unset(name);
    env.set("HOME", home.string());
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Changes the working directory for one test.
class ScopedCwd {
  public:
    explicit ScopedCwd(const std::filesystem::path& to) : m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~ScopedCwd() {
        std::error_code ec;
        std::filesystem::current_path(m_old, ec);
    }

  private:
    std::filesystem::path m_old;
};

// The clock of the settings file's settling waits: starts at the system's time and moves only by
// the waits, each of which first runs `on_sleep` (another program's next write, say).
class FakeSettleClock {
  public:
    FakeSettleClock() {
        set_settle_clock({[this] { return m_now; }, [this](std::chrono::milliseconds step) {
                              ++sleeps;
                              if (on_sleep)
                                  on_sleep(sleeps);
                              m_now += step;
                          }});
    }
    FakeSettleClock(const FakeSettleClock&) = delete;
    FakeSettleClock& operator=(const FakeSettleClock&) = delete;
    ~FakeSettleClock() { set_settle_clock({}); }
    std::chrono::milliseconds waited() const { return sleeps * k_settle_step; }
    std::chrono::system_clock::time_point now() const { return m_now; }

    std::size_t sleeps = 0;
    std::function<void(std::size_t)> on_sleep;

  private:
    std::chrono::system_clock::time_point m_now = std::chrono::system_clock::now();
};

} // namespace velm::test
