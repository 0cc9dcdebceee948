#include "platform/login_item.hpp"

#include "core/test_support.hpp"

#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::platform {
namespace {

namespace fs = std::filesystem;

// Undoes the file-level string escapes and splits an Exec value the way a session does.
std::vector<std::string> parse_exec(std::string_view value) {
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char next = value[++i];
            unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> args;
    std::string current;
    bool quoted = false;
    bool have = false;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        char c = unescaped[i];
        if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
            // Field codes are read before the quotes are.
            current += '%';
            ++i;
        } else if (quoted) {
            if (c == '\\' && i + 1 < unescaped.size())
                current += unescaped[++i];
            else if (c == '"')
                quoted = false;
            else
                current += c;
        } else if (c == '"') {
            quoted = true;
            have = true;
        } else if (c == ' ') {
            if (have || !current.empty())
                args.push_back(current);
            current.clear();
            have = false;
        } else {
            current += c;
        }
    }
    if (have || !current.empty())
        args.push_back(current);
    return args;
}

std::string exec_line(const std::string& text) {
    auto at = text.find("\nExec=");
    if (at == std::string::npos)
        return {};
    auto end = text.find('\n', at + 1);
    return text.substr(at + 6, end - at - 6);
}

class AutostartEntryTest : public ::testing::Test {
  protected:
    void SetUp() override { m_env.set("XDG_CONFIG_HOME", (m_tmp / "config").string()).set("HOME", m_tmp.path().string()); }

    AutostartEntry entry(const fs::path& executable) {
        return AutostartEntry({"velm-jotleaf", "Velm 便签", executable, {"--silent"}});
    }
    fs::path entry_file() const { return m_tmp / "config" / "autostart" / "velm-jotleaf.desktop"; }

    test::TempDir m_tmp;
    test::ScopedEnv m_env;
};

TEST_F(AutostartEntryTest, SwitchesOnAndOffAndAnswersWhetherItIsOn) {
    auto item = entry("/usr/bin/velm-jotleaf");
    EXPECT_EQ(item.is_enabled(), false);
    // Off when already off is no failure.
    ASSERT_TRUE(item.disable().has_value());

    ASSERT_TRUE(item.enable().has_value());
    EXPECT_EQ(item.is_enabled(), true);
    std::string text = test::read_text(entry_file());
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Velm 便签\n")) << text;
    EXPECT_EQ(parse_exec(exec_line(text)), (std::vector<std::string>{"/usr/bin/velm-jotleaf", "--silent"}));

    // On twice leaves one entry with the same text, untouched.
    auto inode = [&] {
        struct stat st {};
        ::stat(entry_file().c_str(), &st);
        return st.st_ino;
    };
    auto first = inode();
    ASSERT_TRUE(item.enable().has_value());
    EXPECT_EQ(test::read_text(entry_file()), text);
    EXPECT_EQ(inode(), first);
    // An entry another program changed is written anew.
    test::write_text(entry_file(), text + "Hidden=true\n");
    ASSERT_TRUE(item.enable().has_value());
    EXPECT_EQ(test::read_text(entry_file()), text);
    EXPECT_EQ(std::distance(fs::directory_iterator(entry_file().parent_path()), fs::directory_iterator()), 1);

    ASSERT_TRUE(item.disable().has_value());
    EXPECT_FALSE(fs::exists(entry_file()));
    EXPECT_EQ(item.is_enabled(), false);
}

TEST_F(AutostartEntryTest, ExecStartsThatVeryExecutableWithTheSingleSwitch) {
    // Paths a shell, the Exec rules or the file's own escapes would otherwise take apart.
    const char* paths[] = {
        "/opt/Velm Notes/velm-jotleaf",
        "/home/u/my \"notes\"/bin/velm",
        "/home/u/100%/velm",
        "/home/u/back\\slash/velm",
        "/home/u/$HOME/`x`/velm",
        "/home/u/tab\tand;amp&/velm",
        "/home/u/it's (new)/velm",
    };
    for (const char* path : paths) {
        auto item = entry(path);
        ASSERT_TRUE(item.enable().has_value()) << path;
        std::string line = exec_line(test::read_text(entry_file()));
        EXPECT_EQ(parse_exec(line), (std::vector<std::string>{path, "--silent"})) << line;
        EXPECT_EQ(line.find('\t'), std::string::npos) << "a raw tab in " << line;
    }
}

TEST_F(AutostartEntryTest, AnEntrySwitchedOffBySessionSettingsIsOff) {
    auto item = entry("/usr/bin/velm-jotleaf");
    const std::pair<const char*, bool> cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=x\n", true},
        {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled = true\n", true},
        // Keys of other groups do not count.
        {"[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", true},
    };
    for (const auto& [text, on] : cases) {
        test::write_text(entry_file(), text);
        EXPECT_EQ(item.is_enabled(), on) << text;
    }
    // Switching on replaces such an entry with ours.
    ASSERT_TRUE(item.enable().has_value());
    EXPECT_EQ(item.is_enabled(), true);
}

TEST_F(AutostartEntryTest, FailuresCarryTheReasonAndChangeNothing) {
    auto item = entry("/usr/bin/velm-jotleaf");
    // The autostart folder cannot be made: a file stands in its way.
    test::write_text(m_tmp / "config" / "autostart", "not a folder");
    auto enabled = item.enable();
    ASSERT_FALSE(enabled.has_value());
    EXPECT_EQ(enabled.error().code, "autostart");
    EXPECT_NE(enabled.error().message.find("autostart"), std::string::npos) << enabled.error().message;

    // No configuration folder at all.
    m_env.unset("XDG_CONFIG_HOME").unset("HOME");
    auto nowhere = item.enable();
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(nowhere.error().code, "autostart");
    EXPECT_FALSE(item.is_enabled().has_value());
}

// Every start with launch at login on reads the entry first. Whatever another program put at its
// name, the switch answers at once, without filling the memory, and leaves an entry of ours.
TEST_F(AutostartEntryTest, WhateverStandsAtTheEntrysNameIsReplacedWithoutBlocking) {
    const std::pair<const char*, void (*)(const fs::path&)> cases[] = {
        {"a pipe no one writes", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
        {"a sparse 4 GiB file", [](const fs::path& f) {
             test::write_text(f, "[Desktop Entry]\n");
             fs::resize_file(f, std::uintmax_t(4) << 30);
         }},
    };
    auto item = entry("/usr/bin/velm-jotleaf");
    ASSERT_TRUE(item.enable().has_value());
    const std::string ours = test::read_text(entry_file());
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        fs::remove(entry_file());
        make(entry_file());
        auto switched = std::async(std::launch::async, [&item] { return item.enable(); });
        if (switched.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let a reader stuck on the pipe go, so that the failure is reported rather than hung.
            if (int fd = ::open(entry_file().c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close(fd);
            FAIL() << "the switch blocks";
        }
        ASSERT_TRUE(switched.get().has_value());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry_file())));
        EXPECT_EQ(test::read_text(entry_file()), ours);
        EXPECT_EQ(item.is_enabled(), true);
    }
    // A placeholder of gigabytes is not read to tell whether it is on.
    fs::resize_file(entry_file(), std::uintmax_t(4) << 30);
    EXPECT_FALSE(item.is_enabled().has_value());
}

TEST_F(AutostartEntryTest, AFolderThatRefusesWritesFailsTheSwitch) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    fs::create_directories(entry_file().parent_path());
    ::chmod(entry_file().parent_path().c_str(), 0500);
    auto item = entry("/usr/bin/velm-jotleaf");
    auto enabled = item.enable();
    ::chmod(entry_file().parent_path().c_str(), 0700);
    ASSERT_FALSE(enabled.has_value());
    EXPECT_EQ(enabled.error().code, "autostart");
    EXPECT_EQ(item.is_enabled(), false);
}

TEST(CurrentExecutable, IsThisTestProgram) {
    auto exe = current_executable();
    ASSERT_TRUE(exe.has_value());
    EXPECT_EQ(exe->filename(), "velm_platform_tests");
}

} // namespace
} // namespace velm::platform
