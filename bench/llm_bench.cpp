// Figures of language-model formatting: the wording check on a 48,000-byte note with a 64,000-byte
// answer (median time, peak RSS), the check on inputs built to make its searches long, and the
// format_markdown round trip against a local HTTPS server (median, p90).
//
//   bench_llm [--runs N]

#include "figures.hpp"
#include "https_test_server.hpp"
#include "llm/format_request.hpp"
#include "llm/llm_settings.hpp"
#include "llm/preservation.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A note of mixed Chinese and English paragraphs, list items, links, code spans, a table row and a
// fenced block, cut at a line end to `bytes`; and the answer a careful service would give: headings,
// blank lines, item-number spaces and emphasis pairs added, growing it to about `answer_bytes`.
struct Pair {
    std::string note;
    std::string answer;
};

Pair realistic(std::size_t bytes, std::size_t answer_bytes) {
    const char* const paragraphs[] = {
        "今天整理了会议纪要。重点是下周的发布计划和测试安排。\n",
        "The release branch is cut on Monday and the notes go out on Friday.\n",
        "1.确认发布时间\n",
        "2.通知测试同学\n",
        "- 已有的列表项保持原样\n",
        "参考链接 https://example.com/docs/release?id=42 以及 [说明](https://example.com/a) 和 `make test` 命令。\n",
        "| 模块 | 负责人 |\n",
        "```\nbuild --target all\n```\n",
        "Some words need emphasis here and there for the reader.\n",
    };
    Pair p;
    std::size_t i = 0;
    while (p.note.size() < bytes) {
        std::string add = paragraphs[i % std::size(paragraphs)];
        if (p.note.size() + add.size() > bytes)
            break;
        p.note += add;
        std::string answer_add = add;
        if (add.starts_with("今天"))
            answer_add = "## 今天整理了会议纪要。\n\n重点是下周的**发布计划**和测试安排。\n\n";
        else if (add.starts_with("The release"))
            answer_add = "The release branch is cut on **Monday** and the notes go out on _Friday_.\n\n";
        else if (add.starts_with("1.") || add.starts_with("2."))
            answer_add = add.substr(0, 2) + " " + add.substr(2);
        else if (add.starts_with("Some words"))
            answer_add = "> Some words need **emphasis** here and there for the reader.\n\n";
        p.answer += answer_add;
        ++i;
    }
    // Top the answer up with blank lines between lines if it is still short.
    while (p.answer.size() < answer_bytes)
        p.answer += "\n";
    return p;
}

template <typename F> std::vector<double> time_runs(int runs, F work) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return ms;
}

void report(const std::string& name, double ms) {
    velm::bench::report_figure({.group = "language-model formatting",
                                .name = name,
                                .value = ms,
                                .unit = "ms",
                                .floor = std::nullopt,
                                .floor_name = {},
                                .goal_max = std::nullopt,
                                .goal_ratio = std::nullopt});
}

void check_line(const char* name, const std::string& note, const std::string& answer, int runs) {
    bool accepted = false;
    long before = peak_rss_kib();
    auto ms = time_runs(runs, [&] { accepted = velm::llm::check_formatting_preserved(note, answer).has_value(); });
    std::printf("wording check, %-34s note %6zu B, answer %6zu B: median %8.3f ms, max %8.3f ms, %s, peak RSS %ld KiB (+%ld)\n",
                name, note.size(), answer.size(), median(ms), percentile(ms, 1.0), accepted ? "accepted" : "refused",
                peak_rss_kib(), peak_rss_kib() - before);
    std::string figure = std::string("wording check, ") + name;
    report(figure + ", median", median(ms));
    report(figure + ", slowest", percentile(ms, 1.0));
}

} // namespace

int main(int argc, char** argv) {
    int runs = 31;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));

    Pair p = realistic(48000, 64000);
    check_line("realistic note and answer", p.note, p.answer, runs);
    check_line("identical texts", p.note, p.note, runs);
    // Long searches: every opening bracket and star looks for a partner that never comes.
    check_line("48,000 unclosed brackets", std::string(48000, '['), std::string(64000, '['), std::max(1, runs / 4));
    std::string stars;
    while (stars.size() + 2 <= 48000)
        stars += "*a";
    check_line("alternating stars", stars, stars + std::string(64000 - stars.size(), '\n'), std::max(1, runs / 4));
    std::string backticks(48000, '`');
    check_line("one run of 48,000 backticks", backticks + "x", backticks + "x\n", std::max(1, runs / 4));

    // The round trip: settings read from a store, the request over TLS to a local server, the
    // answer read and checked.
    const auto& certs = velm::test::test_certificates();
    if (!certs.error.empty()) {
        std::printf("format_markdown round trip: skipped (%s)\n", certs.error.c_str());
        return 0;
    }
    ::setenv("SSL_CERT_FILE", certs.ca_cert.c_str(), 1);
    Pair small = realistic(4000, 5000);
    std::string body = nlohmann::json{{"choices", nlohmann::json::array({{{"message", {{"content", small.answer}}},
                                                                          {"finish_reason", "stop"}}})}}
                           .dump();
    velm::test::HttpsTestServer server(certs.server_cert, certs.server_key, [&](const velm::test::HttpRequest&) {
        return velm::test::HttpsTestServer::reply(200, body);
    });
    struct MemoryStore : velm::llm::SecretStore {
        std::string secret;
        std::expected<std::optional<std::string>, std::string> read() override { return secret; }
        std::expected<void, std::string> write(std::string_view s) override {
            secret = std::string(s);
            return {};
        }
        std::expected<bool, std::string> remove() override { return true; }
    } store;
    velm::PoisonableLock lock{velm::llm::settings_lock_refusal()};
    velm::llm::LlmSettings settings{store, lock};
    if (!velm::llm::save_llm_config(settings, server.base_url(), "bench-model", "sk-bench")) {
        std::printf("format_markdown round trip: could not store settings\n");
        return 1;
    }
    bool ok = true;
    auto ms = time_runs(runs, [&] { ok = ok && velm::llm::format_markdown_task(settings, small.note).has_value(); });
    std::printf("format_markdown round trip (local HTTPS, new connection each), note %zu B, answer %zu B: median %.2f ms, "
                "p90 %.2f ms, %s\n",
                small.note.size(), small.answer.size(), median(ms), percentile(ms, 0.9), ok ? "all accepted" : "FAILED");
    report("format_markdown round trip (local HTTPS), median", median(ms));
    report("format_markdown round trip (local HTTPS), p90", percentile(ms, 0.9));
    return ok ? 0 : 1;
}
