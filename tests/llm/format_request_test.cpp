#include "llm/completion.hpp"
#include "llm/curl_library.hpp"
#include "llm/format_request.hpp"

#include "fake_secret_store.hpp"
#include "https_test_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <future>
#include <vector>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velm::llm {
namespace {

using nlohmann::json;
using test::HttpRequest;
using test::HttpResponse;
using test::HttpsTestServer;
using test::test_certificates;

std::string completion(const std::string& content, const std::string& finish = "stop") {
    return json{{"id", "c1"},
                {"choices", json::array({json{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", content}}},
                                              {"finish_reason", finish}}})},
                {"usage", {{"total_tokens", 3}}}}
        .dump();
}

HttpResponse ok(const std::string& content) { return HttpsTestServer::reply(200, completion(content)); }

// Trusts the test CA through SSL_CERT_FILE, as a user's own setting would, for each test.
class FormatRequest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto& certs = test_certificates();
        ASSERT_TRUE(certs.error.empty()) << certs.error;
        if (const char* old = std::getenv("SSL_CERT_FILE"))
            m_saved = old;
        ::setenv("SSL_CERT_FILE", certs.ca_cert.c_str(), 1);
    }
    void TearDown() override {
        if (m_saved)
            ::setenv("SSL_CERT_FILE", m_saved->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
    }

    static StoredConfig config_for(const HttpsTestServer& server, const std::string& path = "") {
        return StoredConfig{server.base_url() + path, "test-model", "sk-test-0123456789"};
    }

    static RequestTimeouts short_timeouts() { return RequestTimeouts{std::chrono::seconds(5), std::chrono::seconds(2)}; }

  private:
    std::optional<std::string> m_saved;
};

TEST_F(FormatRequest, SendsOnePostWithTheTwoHeadersAndTheBody) {
    HttpsTestServer server(test_certificates().server_cert, test_certificates().server_key,
                           [](const HttpRequest&) { return ok("\n# hello  world\n"); });
    ASSERT_TRUE(server.ok());
    auto config = config_for(server, "/api/v1");
    auto answer = request_completion(config, "hello world");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, "\n# hello  world\n");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/v1/chat/completions");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("authorization"), "Bearer sk-test-0123456789");
    EXPECT_EQ(r.count("authorization"), 1u);
    EXPECT_EQ(r.count("expect"), 0u);
    EXPECT_EQ(r.header("host"), "localhost:" + std::to_string(server.port()));
    EXPECT_EQ(r.body, build_request_body(config, "hello world").value());
}

TEST_F(FormatRequest, AHostOnlyBaseUrlPostsToChatCompletions) {
    HttpsTestServer server(test_certificates().server_cert, test_certificates().server_key,
                           [](const HttpRequest&) { return ok("x"); });
    ASSERT_TRUE(request_completion(config_for(server), "x"));
    EXPECT_EQ(server.requests().at(0).target, "/chat/completions");
    // The IPv4 form of the host works as well; the certificate names 127.0.0.1 too.
    StoredConfig by_ip{server.base_url("127.0.0.1"), "m", "k"};
    EXPECT_TRUE(request_completion(by_ip, "x"));
}

TEST_F(FormatRequest, StatusOutsideTwoHundredsIsMappedAndItsBodyIgnored) {
    struct Case {
        int status;
        std::string extra;
        const char* code;
    } cases[] = {
        {301, "Location: /elsewhere\r\n", "llmProviderFailed"},
        {302, "Location: https://localhost/other\r\n", "llmProviderFailed"},
        {401, "", "llmAuthenticationFailed"},
        {403, "", "llmAuthenticationFailed"},
        {429, "Retry-After: 1\r\n", "llmRateLimited"},
        {500, "", "llmProviderFailed"},
        {404, "", "llmProviderFailed"},
    };
    for (const auto& c : cases) {
        HttpsTestServer server(test_certificates().server_cert, test_certificates().server_key,
                               [&](const HttpRequest&) {
                                   // A body that would pass, to show it is never read.
                                   return HttpsTestServer::reply(c.status, completion("x"), c.extra);
                               });
        auto answer = request_completion(config_for(server), "x");
        ASSERT_FALSE(answer) << c.status;
        EXPECT_EQ(answer.error().code, c.code) << c.status;
        EXPECT_EQ(server.connections(), 1) << "redirect followed for " << c.status;
    }
}

TEST_F(FormatRequest, TheAnswerBodyIsCappedAtOneMebibyte) {
    // A valid completion padded with trailing white space to an exact size.
    auto padded = [](std::size_t size) {
        std::string body = completion("x");
        body.append(size - body.size(), ' ');
        return body;
    };
    {
        HttpsTestServer server(test_certificates().server_cert, test_certificates().server_key, [&](const HttpRequest&) {
            return HttpsTestServer::reply(200, padded(kMaxAnswerBodyBytes));
        });
        auto answer = request_completion(config_for(server), "x");
        EXPECT_TRUE(answer) << answer.error().message;
    }
    {
        // Announced too large: refused on the headers, the body is not even sent.
        HttpsTestServer server(test_certificates().server_cert, test_certificates().server_key, [](const HttpRequest&) {
            return HttpResponse{"HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n", true};
        });
        auto answer = request_completion(config_for(server), "x", short_timeouts());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, "llmInvalidResponse");
    }
    {
        // Not announced (chunked): reading stops once the cap is passed.
        HttpsTestServer server(test_certificates().server_cert, test_certificates().server_key, [&](const HttpRequest&) {
            std::string body = padded(kMaxAnswerBodyBytes + 1);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", body.size());
            return HttpResponse{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + body +
                                "\r\n0\r\n\r\n"};
        });
        auto answer = request_completion(config_for(server), "x");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, "llmInvalidResponse");
        EXPECT_EQ(answer.error().message, "排版结果不完整或无效，原文已保留，请重试");
    }
}

TEST_F(FormatRequest, CertificatesAreChecked) {
    const auto& certs = test_certificates();
    for (auto [cert, key] : {std::pair{certs.foreign_cert, certs.foreign_key}, std::pair{certs.misnamed_cert, certs.misnamed_key}}) {
        HttpsTestServer server(cert, key, [](const HttpRequest&) { return ok("x"); });
        ASSERT_TRUE(server.ok());
        auto answer = request_completion(config_for(server), "x");
        ASSERT_FALSE(answer) << cert;
        EXPECT_EQ(answer.error().code, "llmNetwork");
        EXPECT_EQ(answer.error().message, "无法连接排版服务，请检查 API 地址和网络");
        EXPECT_TRUE(server.requests().empty()) << "the request went out over an untrusted connection";
    }
    {
        // Without SSL_CERT_FILE the system store applies, which does not know the test CA.
        ::unsetenv("SSL_CERT_FILE");
        HttpsTestServer server(certs.server_cert, certs.server_key, [](const HttpRequest&) { return ok("x"); });
        auto answer = request_completion(config_for(server), "x");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, "llmNetwork");
    }
}

TEST_F(FormatRequest, TransportFailures) {
    {
        // Nothing listens on a port that was just released.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        ::close(fd);
        StoredConfig config{"https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "m", "k"};
        auto answer = request_completion(config, "x");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, "llmNetwork");
        EXPECT_EQ(answer.error().message, "无法连接排版服务，请检查 API 地址和网络");
    }
    {
        // No answer at all within the request time-out.
        HttpsTestServer server(test_certificates().server_cert, test_certificates().server_key,
                               [](const HttpRequest&) { return HttpResponse{"", true}; });
        auto answer = request_completion(config_for(server), "x", short_timeouts());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, "llmTimeout");
        EXPECT_EQ(answer.error().message, "排版请求超时，请重试");
    }
    {
        // Headers in, then the body stalls: a read failure, not a send time-out.
        HttpsTestServer server(test_certificates().server_cert, test_certificates().server_key, [](const HttpRequest&) {
            return HttpResponse{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"choices\":", true};
        });
        auto answer = request_completion(config_for(server), "x", short_timeouts());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, "llmNetwork");
        EXPECT_EQ(answer.error().message, "读取排版结果失败，请重试");
    }
    {
        // The connection closes before the announced body is complete.
        HttpsTestServer server(test_certificates().server_cert, test_certificates().server_key, [](const HttpRequest&) {
            return HttpResponse{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"choices\":"};
        });
        auto answer = request_completion(config_for(server), "x", short_timeouts());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, "读取排版结果失败，请重试");
    }
}

TEST_F(FormatRequest, TheKeyReachesNeitherStderrNorAnError) {
    const std::string key = "sk-never-shown-7f3a";
    HttpsTestServer server(test_certificates().server_cert, test_certificates().server_key, [&](const HttpRequest& r) {
        // Echo the header back in an error answer, as a careless service might.
        return HttpsTestServer::reply(401, r.header("authorization"));
    });
    testing::internal::CaptureStderr();
    auto answer = request_completion(StoredConfig{server.base_url(), "m", key}, "x");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer);
    EXPECT_EQ(err.find(key), std::string::npos);
    EXPECT_EQ(answer.error().message.find(key), std::string::npos);
    EXPECT_TRUE(answer.error().details.empty());
}

TEST_F(FormatRequest, NotConfiguredMeansNoConnection) {
    test::FakeSettings f;
    auto answer = format_markdown_task(f.settings, "x");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "llmNotConfigured");
    EXPECT_EQ(f.store.reads, 1);
}

TEST_F(FormatRequest, TheSettingsLockIsFreeWhileTheServiceWorks) {
    std::promise<void> request_arrived;
    std::promise<void> release;
    auto released = release.get_future().share();
    HttpsTestServer server(test_certificates().server_cert, test_certificates().server_key, [&](const HttpRequest&) {
        request_arrived.set_value();
        released.wait();
        return ok("hello world");
    });
    test::FakeSettings f;
    ASSERT_TRUE(save_llm_config(f.settings, server.base_url(), "m", "k1"));

    auto formatting = std::async(std::launch::async, [&] { return format_markdown_task(f.settings, "hello world"); });
    ASSERT_EQ(request_arrived.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A save and a read run to their end while the request is still out.
    auto saving = std::async(std::launch::async, [&] { return save_llm_config(f.settings, server.base_url(), "m", "k2"); });
    bool saved_meanwhile = saving.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(saved_meanwhile);
    EXPECT_TRUE(saving.get());
    auto answer = formatting.get();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, "hello world");
}

// libcurl is opened on the first request. A library that cannot be opened, or is not libcurl, is an
// error of the request in the shape of a client that cannot be made, reported on standard error
// once however often it is asked for; no connection is tried.
TEST_F(FormatRequest, ALibcurlThatCannotBeLoadedFailsTheRequestOnly) {
    HttpsTestServer server(test_certificates().server_cert, test_certificates().server_key,
                           [](const HttpRequest&) { return ok("x"); });
    ASSERT_TRUE(server.ok());
    struct Case {
        const char* soname;
        const char* reported;
    };
    const Case cases[] = {
        {"libvelm-no-such-curl.so.4", "libvelm-no-such-curl.so.4"},
        {"libz.so.1", "libz.so.1 lacks a function"}, // present, but not libcurl
    };
    for (const auto& c : cases) {
        CurlLibrary library(c.soname);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) {
            auto answer = request_completion(library, config_for(server), "x");
            ASSERT_FALSE(answer) << c.soname;
            EXPECT_EQ(answer.error().code, "llmNetwork") << c.soname;
            EXPECT_EQ(answer.error().message, "无法建立排版服务连接，请重试") << c.soname;
        }
        std::string err = testing::internal::GetCapturedStderr();
        auto first = err.find(c.reported);
        EXPECT_NE(first, std::string::npos) << err;
        EXPECT_EQ(err.find(c.soname, first + 1), std::string::npos) << "reported more than once: " << err;
    }
    EXPECT_TRUE(server.requests().empty());

    // The process's own libcurl is unaffected by those.
    auto answer = request_completion(config_for(server), "x");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, "x");
}

// Requests from several threads at once, the first of the process among them, load libcurl once
// and all use it.
TEST_F(FormatRequest, ConcurrentFirstRequestsShareOneLoad) {
    CurlLibrary library(kCurlSoname);
    HttpsTestServer server(test_certificates().server_cert, test_certificates().server_key,
                           [](const HttpRequest&) { return ok("y"); });
    ASSERT_TRUE(server.ok());
    std::vector<std::future<Result<std::string>>> answers;
    for (int i = 0; i < 6; ++i)
        answers.push_back(std::async(std::launch::async, [&] { return request_completion(library, config_for(server), "y"); }));
    for (auto& a : answers) {
        auto answer = a.get();
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(*answer, "y");
    }
    EXPECT_EQ(server.requests().size(), 6u);
    const CurlApi* api = library.get();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api, library.get());
}

} // namespace
} // namespace velm::llm
