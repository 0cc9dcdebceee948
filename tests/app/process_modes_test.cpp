// The executable's modes and console switches, run as a real process: these paths end before any
// window or display is needed.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct Run {
    int status = -1;
    std::string out;
};

// Runs the executable with the given arguments (already shell-quoted), standard error discarded.
Run run_binary(const std::string& args) {
    std::string cmd = std::string("'") + VELM_BINARY_DIR + "/velm-jotleaf' " + args + " 2>/dev/null";
    Run run;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        run.out.append(buf.data(), n);
    int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

const std::string kVersion = "velm-jotleaf 1.2.0\n";
const std::string kHelp = "velm-jotleaf 1.2.0\nVelm 便签\n\nUSAGE:\n    velm-jotleaf [OPTIONS]\n\nOPTIONS:\n"
                          "    -V, --version\n            Print version\n    -h, --help\n            Print help\n";

TEST(ProcessModes, SwitchesAndModesEndWithTheirStatusAndText) {
    struct Case {
        const char* args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"--version", 0, kVersion},
        {"-V", 0, kVersion},
        {"--help", 0, kHelp},
        {"-h", 0, kHelp},
        {"-h -V", 0, kVersion},
        {"--help --version", 0, kVersion},
        {"--silent --version", 0, kVersion},
        {"notes.md --help", 0, kHelp},
        {"--MCP --version", 0, kVersion},         // not the bridge: letter case matters
        {"notes.md --mcp --version", 0, kVersion}, // only the first argument selects a mode
        {"--mcp", 1, ""},
        {"--mcp --help", 1, ""},
        {"--update-helper --version", 2, ""},
        {"--update-helper", 2, ""},
    };
    for (const auto& c : cases) {
        auto run = run_binary(c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_EQ(run.out, c.out) << c.args;
    }
}

// What the dynamic linker loads before main, as it lists it without running the program: a
// library that only one command uses is opened by that command, never by every start.
TEST(ProcessModes, StartLoadsNoLibraryOfAnOnDemandCommand) {
    std::string cmd = std::string("LD_TRACE_LOADED_OBJECTS=1 '") + VELM_BINARY_DIR + "/velm-jotleaf'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        listing.append(buf.data(), n);
    ASSERT_EQ(::pclose(pipe), 0);
    ASSERT_NE(listing.find("libwebkit2gtk-4.1.so"), std::string::npos) << listing;
    // libcurl is language-model formatting's alone, and brings GnuTLS, LDAP, SSH, RTMP and SASL.
    EXPECT_EQ(listing.find("libcurl"), std::string::npos) << listing;
}

} // namespace
