#pragma once
// A data folder and configuration folder of their own for each test, on the home file system
// (tmpfs has no trash), with the trash itself kept inside a private folder for the whole run.

#include "core/note_index.hpp"
#include "core/paths.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velm::test {

namespace fs = std::filesystem;

// A folder on the same file system as HOME, so that GIO uses the home trash for it.
inline fs::path home_scratch_root() {
    const char* home = std::getenv("HOME");
    fs::path root = fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".cache" / "velm-tests";
    fs::create_directories(root);
    return root;
}

inline fs::path make_unique_dir(const fs::path& parent, const std::string& prefix) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    char* made = ::mkdtemp(pattern.data());
    return made != nullptr ? fs::path(made) : fs::path(pattern);
}

// The trash of this test process: XDG_DATA_HOME is set before GLib first reads it.
class PrivateTrash {
  public:
    static PrivateTrash& instance() {
        static PrivateTrash trash;
        return trash;
    }
    fs::path files() const { return m_root / "Trash" / "files"; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::directory_iterator(files(), ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            out.push_back(it->path().filename().string());
        return out;
    }
    ~PrivateTrash() {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

  private:
    PrivateTrash() : m_root(make_unique_dir(home_scratch_root(), "trash-")) {
        ::setenv("XDG_DATA_HOME", m_root.c_str(), 1);
    }
    fs::path m_root;
};

inline const bool kTrashIsPrivate = (PrivateTrash::instance(), true);

// The outcome of a call without its value, for tables of failing calls.
template <typename T> Result<> outcome(const Result<T>& result) {
    if (!result)
        return std::unexpected(result.error());
    return {};
}

inline void write_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Folders resolved through the environment, as the commands resolve them.
class NoteStoreFixture {
  public:
    NoteStoreFixture() : m_root(make_unique_dir(home_scratch_root(), "store-")) {
        m_paths = AppPaths{m_root / "config", m_root / "data"};
        save_env("VELM_JOTLEAF_CONFIG_DIR", m_paths.config_dir.string());
        save_env("VELM_JOTLEAF_DATA_DIR", m_paths.data_dir.string());
        save_env("CORVEL_JOTLEAF_CONFIG_DIR", std::nullopt);
        save_env("CORVEL_JOTLEAF_DATA_DIR", std::nullopt);
    }
    NoteStoreFixture(const NoteStoreFixture&) = delete;
    NoteStoreFixture& operator=(const NoteStoreFixture&) = delete;
    ~NoteStoreFixture() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(m_root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_root, ec);
    }

    const AppPaths& paths() const { return m_paths; }
    const fs::path& root() const { return m_root; }
    fs::path data() const { return m_paths.data_dir; }
    fs::path notes() const { return m_paths.data_dir / "notes"; }
    fs::path metadata() const { return m_paths.data_dir / "metadata.json"; }

  private:
    void save_env(const std::string& name, std::optional<std::string> value) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    fs::path m_root;
    AppPaths m_paths;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace velm::test
