// The update helper mode of the real executable, over fake installers and applications that are
// scripts which really run. The Windows and macOS installs run here through their Linux hosts.

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <openssl/evp.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view content, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    if (executable)
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string version_block(std::uint16_t a, std::uint16_t b) {
    std::string s(52, '\0');
    auto put = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at * 4 + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(0, 0xFEEF04BD);
    put(2, (std::uint32_t(a) << 16) | b);
    put(4, (std::uint32_t(a) << 16) | b);
    return s;
}

struct Result {
    int status = -1;
    std::string err;
};

// A started script appends a line; the file can exist before the line is in it.
bool wait_for_text(const fs::path& path, std::string_view text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file(path) == text)
            return true;
        ::usleep(5000);
    }
    return false;
}

struct Helper {
    fs::path root;
    std::map<std::string, std::string> args;

    explicit Helper(const char* name) {
        std::string pattern =
            (fs::temp_directory_path() / (std::string("velm-e2e-") + name + "-XXXXXX")).string();
        root = ::mkdtemp(pattern.data());
        // The application records each start; its version block says 1.2.
        write_file(root / "app" / "App", app_script("old") + version_block(1, 2), true);
        write_file(root / "app" / "data" / "notes.md", "# keep");
        args = {{"--mode", "test"},
                {"--install-kind", "windows-nsis"},
                {"--wait-pid", "0"},
                {"--state-path", (root / "work" / "update-state.json").string()},
                {"--target-path", (root / "app" / "App").string()},
                {"--log-path", (root / "work" / "helper.log").string()},
                {"--ready-path", (root / "work" / "ready").string()},
                {"--current-version", "1.2.0"},
                {"--target-version", "1.3.0"}};
        package("package", "update.bin");
    }
    ~Helper() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string app_script(std::string_view word) const {
        return "#!/bin/sh\necho " + std::string(word) + " >> '" + (root / "started").string() +
               "'\nexit 0\n#";
    }
    void package(std::string_view content, std::string name, bool executable = false) {
        fs::path p = root / "work" / name;
        write_file(p, content, executable);
        args["--asset-path"] = p.string();
        args["--asset-size"] = std::to_string(content.size());
        args["--asset-sha256"] = sha256_hex(content);
    }
    // An NSIS installer script: the body runs after the "/S" check.
    void installer(std::string_view body) {
        package("#!/bin/sh\n[ \"$*\" = /S ] || exit 99\n" + std::string(body) + "\n", "update.exe", true);
    }
    Result run(std::vector<std::string> extra = {}) const {
        std::vector<std::string> argv_text{std::string(VELM_BINARY_DIR) + "/velm-jotleaf", "--update-helper"};
        if (extra.empty())
            for (const auto& [k, v] : args) {
                argv_text.push_back(k);
                argv_text.push_back(v);
            }
        else
            argv_text.insert(argv_text.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        fs::path err = root / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid;
        Result r;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        r.err = read_file(err);
        return r;
    }
    fs::path path(const std::string& key) const { return args.at(key); }
    std::vector<std::string> log() const { return read_lines(path("--log-path")); }
    bool logged(std::string_view line) const {
        for (const auto& l : log())
            if (l == line)
                return true;
        return false;
    }
    std::map<std::string, std::string> snapshot(const fs::path& folder) const {
        std::map<std::string, std::string> out;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
             ++it)
            out[fs::relative(it->path(), folder).string()] =
                it->is_regular_file() ? read_file(it->path()) : "<dir>";
        return out;
    }
};

TEST(UpdateHelperRun, CommandLineErrorsPrintOneLineAndTouchNothing) {
    Helper h("cli");
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--mode", "apply", "extra"}, "unexpected positional argument: extra\n"},
        {{"--mode", "\xff"}, "argument value for --mode must be valid UTF-8\n"},
        {{"--\xc0", "x"}, "helper arguments must be valid UTF-8\n"},
        {{"--version"}, "missing value for argument: --version\n"},
    };
    for (const auto& c : cases) {
        auto r = h.run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.line);
    }
    auto args = h.args;
    h.args["--verbose"] = "1";
    auto r = h.run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "unknown argument: --verbose\n");
    EXPECT_FALSE(fs::exists(h.path("--log-path")));
    EXPECT_FALSE(fs::exists(h.path("--ready-path")));
    EXPECT_FALSE(fs::exists(h.path("--state-path")));
}

TEST(UpdateHelperRun, TestModeAndCheckFailures) {
    Helper h("test-mode");
    write_file(h.path("--state-path"), "{\"status\":\"downloaded\"}");
    auto r = h.run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(h.log(), (std::vector<std::string>{
                           "velm-jotleaf update helper", "mode=test", "install_kind=windows-nsis",
                           "wait_pid=0", "state=" + h.args["--state-path"], "asset=" + h.args["--asset-path"],
                           "target=" + h.args["--target-path"], "ready=" + h.args["--ready-path"],
                           "writing helper ready marker " + h.args["--ready-path"],
                           "validated test request from 1.2.0 to 1.3.0"}));
    EXPECT_TRUE(read_file(h.path("--ready-path")).starts_with("ready "));
    EXPECT_EQ(read_file(h.path("--state-path")), "{\"status\":\"downloaded\"}");

    struct Case {
        std::string key, value;
        int status;
    };
    const std::vector<Case> cases = {
        {"--asset-path", (h.root / "nope").string(), 3},
        {"--asset-size", "1", 4},
        {"--asset-sha256", std::string(64, 'f'), 5},
        {"--target-path", (h.root / "gone" / "App").string(), 6},
        {"--log-path", "/dev/full", 7},
        {"--log-path", (h.root / "app" / "App" / "helper.log").string(), 7},
    };
    for (const auto& c : cases) {
        Helper f("checks");
        f.args[c.key] = c.value;
        EXPECT_EQ(f.run().status, c.status) << c.key;
        EXPECT_FALSE(fs::exists(f.path("--ready-path"))) << c.key;
        EXPECT_FALSE(fs::exists(f.path("--state-path"))) << c.key;
    }
}

TEST(UpdateHelperRun, WatchdogRepairsARunThatLeftNoMarker) {
    Helper h("watchdog");
    h.args["--mode"] = "watchdog";
    auto r = h.run();
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(wait_for_text(h.root / "started", "old\n"));
    auto state = read_file(h.path("--state-path"));
    EXPECT_NE(state.find("\"status\": \"failed\""), std::string::npos) << state;
    EXPECT_NE(state.find("\"code\": \"updateInstallInstallerFailed\""), std::string::npos) << state;

    fs::remove(h.root / "started");
    fs::remove(h.path("--state-path"));
    write_file(h.root / "work" / "ready.relaunching", "relaunching x\n");
    EXPECT_EQ(h.run().status, 0);
    write_file(h.root / "work" / "ready.done", "completed x\n");
    EXPECT_EQ(h.run().status, 0);
    EXPECT_FALSE(fs::exists(h.root / "started"));
    EXPECT_FALSE(fs::exists(h.path("--state-path")));
}

TEST(UpdateHelperRun, ApplyKillsAnApplicationThatIgnoresTheGrace) {
    Helper h("apply-kill");
    fs::copy_file("/bin/sleep", h.root / "app" / "sleeper");
    h.args["--target-path"] = (h.root / "app" / "sleeper").string();
    h.args["--mode"] = "apply";
    h.args["--install-kind"] = "windows-msix";
    std::string target = h.args["--target-path"];
    char arg1[] = "60";
    char* argv[] = {target.data(), arg1, nullptr};
    pid_t app;
    // An application that ignores the request to exit as well: only the end by force is left.
    auto previous = ::signal(SIGTERM, SIG_IGN);
    ASSERT_EQ(::posix_spawn(&app, target.c_str(), nullptr, nullptr, argv, environ), 0);
    ::signal(SIGTERM, previous);
    h.args["--wait-pid"] = std::to_string(app);
    auto start = std::chrono::steady_clock::now();
    auto r = h.run();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.status, 9) << r.err;
    int status = 0;
    ASSERT_EQ(::waitpid(app, &status, 0), app);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(h.logged("sent terminate signal to process " + std::to_string(app)));
    EXPECT_TRUE(fs::exists(h.root / "work" / "ready.done"));
    EXPECT_FALSE(fs::exists(h.path("--ready-path")));
}

TEST(UpdateHelperRun, NsisInstallStartsTheNewVersion) {
    Helper h("nsis");
    h.args["--mode"] = "apply";
    fs::path payload = h.root / "payload";
    write_file(payload, h.app_script("new") + version_block(1, 3), true);
    h.installer("cp '" + payload.string() + "' '" + h.args["--target-path"] + "'");
    auto r = h.run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(wait_for_text(h.root / "started", "new\n")) << read_file(h.root / "started");
    EXPECT_TRUE(fs::exists(h.root / "work" / "ready.relaunching"));
    EXPECT_TRUE(fs::exists(h.root / "work" / "ready.done"));
    EXPECT_NE(read_file(h.path("--state-path")).find("\"status\": \"installing\""), std::string::npos);
    for (const auto& e : fs::directory_iterator(h.root / "work"))
        EXPECT_FALSE(e.path().filename().string().starts_with(".velm-jotleaf-windows-rollback-")) << e.path();
}

TEST(UpdateHelperRun, NsisFailuresLeaveTheFolderAsItWasAndStartTheOldVersion) {
    struct Case {
        std::string body;
        int status;
    };
    const std::vector<Case> cases = {
        {"echo half > '{app}/App'; exit 1", 17},
        {"rm -rf '{app}/data'; echo x > '{app}/extra'; exit 2", 14},
        {"exit 0", 20},
    };
    for (const auto& c : cases) {
        Helper h("nsis-fail");
        h.args["--mode"] = "apply";
        std::string body = c.body;
        for (auto at = body.find("{app}"); at != std::string::npos; at = body.find("{app}"))
            body.replace(at, 5, (h.root / "app").string());
        h.installer(body);
        auto before = h.snapshot(h.root / "app");
        auto r = h.run();
        EXPECT_EQ(r.status, c.status) << c.body << r.err;
        EXPECT_EQ(h.snapshot(h.root / "app"), before) << c.body;
        EXPECT_TRUE(wait_for_text(h.root / "started", "old\n")) << c.body;
        EXPECT_TRUE(fs::exists(h.root / "work" / "ready.done"));
    }
}

TEST(UpdateHelperRun, MacBundleKindOnLinuxLeavesTheBundleAndCannotRelaunch) {
    Helper h("mac");
    h.args["--mode"] = "apply";
    h.args["--install-kind"] = "macos-app-bundle";
    fs::path bundle = h.root / "Applications" / "Notes.app";
    write_file(bundle / "Contents" / "Info.plist", "old");
    write_file(h.root / "Applications" / ".velm-jotleaf-update-stage-1" / "x", "stale");
    h.args["--target-path"] = bundle.string();
    h.package("zip bytes", "update.zip");
    auto r = h.run();
    EXPECT_EQ(r.status, 12) << r.err;
    EXPECT_FALSE(fs::exists(h.root / "Applications" / ".velm-jotleaf-update-stage-1"));
    EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "old");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(h.root / "Applications"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Notes.app"});
    auto state = read_file(h.path("--state-path"));
    EXPECT_NE(state.find("updateInstallAssetExtractFailed"), std::string::npos) << state;
}

} // namespace
