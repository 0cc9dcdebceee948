#include "platform/known_folders.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::platform {
namespace {
namespace fs = std::filesystem;

// Restores the variables this suite changes.
class KnownFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        std::string pattern = (fs::temp_directory_path() / "velm-kf-XXXXXX").string();
        m_home = ::mkdtemp(pattern.data());
        ::setenv("HOME", m_home.c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved)
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
        fs::remove_all(m_home);
    }
    void user_dirs(const std::string& text) {
        fs::create_directories(m_home / ".config");
        std::ofstream(m_home / ".config" / "user-dirs.dirs") << text;
    }
    static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"};
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
    fs::path m_home;
};

TEST_F(KnownFolders, BaseDirectories) {
    EXPECT_EQ(roaming_app_data_dir(), m_home / ".config");
    EXPECT_EQ(local_app_data_dir(), m_home / ".local" / "share");
    ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    ::setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(roaming_app_data_dir(), fs::path("/xdg/config"));
    EXPECT_EQ(local_app_data_dir(), m_home / ".local" / "share");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(roaming_app_data_dir(), std::nullopt);
    EXPECT_EQ(documents_dir(), std::nullopt);
}

TEST_F(KnownFolders, DocumentsFromUserDirs) {
    const std::pair<const char*, fs::path> cases[] = {
        {"", "Documents"},
        {"# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My\\ \\\"Docs\\\"\"\n", "My \"Docs\""},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", ""},
        {"XDG_DOCUMENTS_DIR=\"relative\"\n", "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEX/a\"\n", "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "b"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "Documents"},
    };
    for (const auto& [file, expected] : cases) {
        user_dirs(file);
        fs::path want = expected.is_absolute() ? expected : (expected.empty() ? m_home : m_home / expected);
        EXPECT_EQ(documents_dir(), want) << file;
    }
    ::setenv("XDG_DOCUMENTS_DIR", "/direct/docs", 1);
    EXPECT_EQ(documents_dir(), fs::path("/direct/docs"));
}

// A start-up with no settings yet looks the Documents folder up here: whatever stands in the
// file's place, the answer comes at once, with little memory, and is the default folder.
TEST_F(KnownFolders, UserDirsThatIsNoListOfFoldersFallsBackAtOnce) {
    const fs::path file = m_home / ".config" / "user-dirs.dirs";
    const std::pair<const char*, void (*)(const fs::path&)> cases[] = {
        {"a pipe no one writes", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
        {"a link to /dev/urandom", [](const fs::path& f) { fs::create_symlink("/dev/urandom", f); }},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }},
        {"a sparse 4 GiB file", [](const fs::path& f) {
             std::ofstream(f) << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
             fs::resize_file(f, std::uintmax_t(4) << 30);
         }},
    };
    for (const auto& [name, make] : cases) {
        fs::create_directories(file.parent_path());
        make(file);
        auto answer = std::async(std::launch::async, [] { return documents_dir(); });
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let a reader stuck on the pipe go, so that the failure is reported rather than hung.
            if (int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close(fd);
            FAIL() << name << " blocks";
        }
        EXPECT_EQ(answer.get(), m_home / "Documents") << name;
        fs::remove_all(file);
    }
}

} // namespace
} // namespace velm::platform
