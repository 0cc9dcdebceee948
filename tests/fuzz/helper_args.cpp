// The update helper's command line comes from whoever starts the helper. The input is the argument
// list, tokens separated by NUL bytes (which no argument can hold). A refusal is one of the
// command-line messages; an accepted line holds every field in its checked form, reads the same
// with its pairs in another order, and the record written back as a command line reads back equal.

#include "core/unicode_text.hpp"
#include "fuzz_support.hpp"
#include "updater/helper_args.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

bool same(const velm::updater::HelperArgs& a, const velm::updater::HelperArgs& b) {
    return a.state_path == b.state_path && a.asset_path == b.asset_path && a.asset_sha256 == b.asset_sha256 &&
           a.target_path == b.target_path && a.log_path == b.log_path && a.ready_path == b.ready_path &&
           a.current_version == b.current_version && a.target_version == b.target_version &&
           a.asset_size == b.asset_size && a.wait_pid == b.wait_pid && a.mode == b.mode &&
           a.install_kind == b.install_kind;
}

bool known_message(const std::string& message) {
    static constexpr std::array<std::string_view, 9> prefixes{
        "helper arguments must be valid UTF-8", "unexpected positional argument: ", "duplicate argument: ",
        "missing value for argument: ",         "argument value for ",              "missing required argument: ",
        "invalid value for --",                 "argument cannot be empty: --",     "unknown argument: --"};
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return message.starts_with(p); });
}

// The decimal value as the reader should see it: trimmed, one "+" dropped, leading zeros dropped.
std::string canonical_number(std::string_view text) {
    text = velm::trim_white_space(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    while (text.size() > 1 && text.front() == '0')
        text.remove_prefix(1);
    return std::string(text);
}

std::vector<std::string> as_command_line(const velm::updater::HelperArgs& a) {
    using namespace velm::updater;
    return {"--target-version", a.target_version,
            "--current-version", a.current_version,
            "--ready-path", a.ready_path.string(),
            "--log-path", a.log_path.string(),
            "--target-path", a.target_path.string(),
            "--asset-size", std::to_string(a.asset_size),
            "--asset-sha256", a.asset_sha256,
            "--asset-path", a.asset_path.string(),
            "--state-path", a.state_path.string(),
            "--wait-pid", std::to_string(a.wait_pid),
            "--install-kind", std::string(install_kind_state_text(a.install_kind)),
            "--mode", std::string(mode_text(a.mode))};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace velm::updater;
    std::vector<std::string> tokens;
    std::string_view text = velm::fuzz::as_text(data, size);
    if (!text.empty()) {
        std::size_t start = 0;
        while (true) {
            auto nul = text.find('\0', start);
            tokens.emplace_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
            if (nul == std::string_view::npos)
                break;
            start = nul + 1;
        }
    }
    auto args = read_helper_args(tokens);
    if (!args) {
        VELM_FUZZ_CHECK(known_message(args.error()));
        return 0;
    }
    const HelperArgs& a = *args;
    VELM_FUZZ_CHECK(tokens.size() >= 24 && tokens.size() % 2 == 0);
    VELM_FUZZ_CHECK(a.asset_sha256.size() == 64);
    for (char c : a.asset_sha256)
        VELM_FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    for (const std::string* version : {&a.current_version, &a.target_version}) {
        VELM_FUZZ_CHECK(!version->empty());
        VELM_FUZZ_CHECK(velm::trim_white_space(*version) == *version);
    }
    // Each value as given: paths untouched, numbers equal to their digits.
    for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
        const std::string& key = tokens[i];
        const std::string& value = tokens[i + 1];
        if (key == "--state-path")
            VELM_FUZZ_CHECK(a.state_path == value);
        else if (key == "--asset-path")
            VELM_FUZZ_CHECK(a.asset_path == value);
        else if (key == "--target-path")
            VELM_FUZZ_CHECK(a.target_path == value);
        else if (key == "--log-path")
            VELM_FUZZ_CHECK(a.log_path == value);
        else if (key == "--ready-path")
            VELM_FUZZ_CHECK(a.ready_path == value);
        else if (key == "--wait-pid")
            VELM_FUZZ_CHECK(canonical_number(value) == std::to_string(a.wait_pid));
        else if (key == "--asset-size")
            VELM_FUZZ_CHECK(canonical_number(value) == std::to_string(a.asset_size));
        else if (key == "--install-kind")
            VELM_FUZZ_CHECK(velm::trim_white_space(value) == install_kind_state_text(a.install_kind) ||
                            velm::trim_white_space(value) == install_kind_log_text(a.install_kind));
        else if (key == "--asset-sha256")
            VELM_FUZZ_CHECK(velm::ascii_lower(velm::trim_white_space(value)) == a.asset_sha256);
        else if (key == "--mode")
            VELM_FUZZ_CHECK(velm::trim_white_space(value) == mode_text(a.mode));
        else if (key == "--current-version")
            VELM_FUZZ_CHECK(velm::trim_white_space(value) == a.current_version);
        else if (key == "--target-version")
            VELM_FUZZ_CHECK(velm::trim_white_space(value) == a.target_version);
        else
            VELM_FUZZ_CHECK(false); // every key is one of the twelve
    }

    // The pairs in reverse order read the same.
    std::vector<std::string> reversed;
    for (std::size_t i = tokens.size(); i >= 2; i -= 2) {
        reversed.push_back(tokens[i - 2]);
        reversed.push_back(tokens[i - 1]);
    }
    auto again = read_helper_args(reversed);
    VELM_FUZZ_CHECK(again.has_value() && same(*again, a));

    // Written back as a command line (state-file spellings), the record reads back equal.
    auto written = read_helper_args(as_command_line(a));
    VELM_FUZZ_CHECK(written.has_value() && same(*written, a));
    return 0;
}
