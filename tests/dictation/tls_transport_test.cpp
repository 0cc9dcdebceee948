// The real TLS websocket against our own local server, with a certificate authority made by
// openssl for this run: trusted through SSL_CERT_FILE, the chain and the host name are checked
// (a certificate for another name, or from an unknown authority, fails the connection), the host
// name goes out as SNI, service messages up to 65,536 bytes arrive whole, and each ping of the
// server gets exactly one pong.

#include "dictation/session.hpp"
#include "dictation/speech_protocol.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace velm::dictation {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Certificates made once per run: a CA, a server certificate for localhost and one for another
// name (both signed by the CA), and a self-signed one for localhost that no one trusts.
class TestCertificates {
  public:
    static const TestCertificates& get() {
        static TestCertificates certs;
        return certs;
    }
    std::filesystem::path dir;
    bool ok = false;

  private:
    TestCertificates() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velm-tls-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        std::string d = dir.string();
        auto run = [](const std::string& cmd) {
            return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
        };
        auto leaf = [&](const std::string& name, const std::string& san) {
            return run("openssl req -new -newkey rsa:2048 -nodes -keyout " + d + "/" + name +
                       ".key -subj /CN=" + san + " -out " + d + "/" + name + ".csr") &&
                   run("printf 'subjectAltName=DNS:" + san + "\\nbasicConstraints=CA:FALSE\\n' > " + d + "/" +
                       name + ".ext") &&
                   run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                       "/ca.key -CAcreateserial -days 2 -sha256 -extfile " + d + "/" + name + ".ext -out " +
                       d + "/" + name + ".pem");
        };
        ok = run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
                 "/ca.pem -days 2 -subj /CN=velm-test-ca -addext basicConstraints=critical,CA:TRUE") &&
             leaf("localhost", "localhost") && leaf("other", "other.example") &&
             run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/stranger.key -out " + d +
                 "/stranger.pem -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost");
        ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
    }
    ~TestCertificates() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// One websocket connection, served on a thread of its own: records what the client sent and
// answers the last frame with the scripted messages.
class SpeechServer {
  public:
    // `pings` go out, with the payloads "p0", "p1", …, right before the answers.
    explicit SpeechServer(const std::string& cert_name, std::vector<std::string> answers, int pings = 0)
        : m_context(ssl::context::tls_server),
          m_acceptor(m_io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)),
          m_answers(std::move(answers)), m_pings(pings) {
        const auto& dir = TestCertificates::get().dir;
        m_context.use_certificate_chain_file((dir / (cert_name + ".pem")).string());
        m_context.use_private_key_file((dir / (cert_name + ".key")).string(), ssl::context::pem);
        SSL_CTX_set_tlsext_servername_arg(m_context.native_handle(), this);
        SSL_CTX_set_tlsext_servername_callback(
            m_context.native_handle(), +[](SSL* ssl, int*, void* arg) -> int {
                const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
                static_cast<SpeechServer*>(arg)->m_sni = name ? name : "";
                return SSL_TLSEXT_ERR_OK;
            });
        m_thread = std::thread([this] { serve(); });
    }
    ~SpeechServer() {
        beast::error_code ec;
        m_acceptor.close(ec);
        if (m_thread.joinable())
            m_thread.join();
    }
    unsigned short port() const { return m_acceptor.local_endpoint().port(); }
    // Waits for the connection to be over; what it recorded may be read after.
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::string sni, target, host_header;
    std::vector<std::string> frames;
    std::vector<std::string> pongs; // payloads, in arrival order
    bool handshake_done = false;

  private:
    void serve() {
        beast::error_code ec;
        tcp::socket socket(m_io);
        m_acceptor.accept(socket, ec);
        if (ec)
            return;
        beast::ssl_stream<tcp::socket> tls(std::move(socket), m_context);
        tls.handshake(ssl::stream_base::server, ec);
        sni = m_sni;
        if (ec)
            return;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(tls, buffer, request, ec);
        if (ec)
            return;
        target = std::string(request.target());
        host_header = std::string(request[http::field::host]);
        websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(tls));
        ws.accept(request, ec);
        if (ec)
            return;
        handshake_done = true;
        ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong)
                pongs.emplace_back(payload);
        });
        for (;;) {
            beast::flat_buffer message;
            ws.read(message, ec);
            if (ec)
                return;
            frames.push_back(beast::buffers_to_string(message.data()));
            if (frames.back() == k_last_frame) {
                for (int i = 0; i < m_pings; ++i) {
                    ws.ping(websocket::ping_data("p" + std::to_string(i)), ec);
                    if (ec)
                        return;
                }
                for (const auto& answer : m_answers) {
                    ws.text(true);
                    ws.write(net::buffer(answer), ec);
                }
                // Keep the connection until the client drops it; the pongs arrive meanwhile.
                ws.read(message, ec);
                return;
            }
        }
    }

    net::io_context m_io;
    ssl::context m_context;
    tcp::acceptor m_acceptor;
    std::vector<std::string> m_answers;
    int m_pings = 0;
    std::string m_sni;
    std::thread m_thread;
};

struct RunResult {
    std::vector<DictationUpdate> updates;
};

// A whole session against the server: two chunks and the end marker, sent once it connected.
RunResult run_session(unsigned short port) {
    auto state = std::make_shared<DictationState>();
    auto signals = std::make_shared<SessionSignals>();
    auto session = std::make_unique<DictationSession>();
    session->id = "tls-1";
    session->audio_tx = std::make_unique<AudioSender>(signals);
    state->session = std::move(session);

    RunResult out;
    std::mutex mutex;
    std::promise<void> connected;
    SessionTask task;
    task.session_id = "tls-1";
    task.credentials = Credentials{"app", "key", "secret"};
    task.signals = signals;
    task.state = state;
    task.host = "localhost:" + std::to_string(port);
    task.transport = make_tls_speech_transport;
    task.emit = [&](const DictationUpdate& update) {
        std::lock_guard<std::mutex> hold(mutex);
        out.updates.push_back(update);
        if (update.status == "recording") {
            (void)signals->push_audio(std::vector<std::uint8_t>(1280, 1));
            (void)signals->push_audio(std::vector<std::uint8_t>(640, 2));
            (void)signals->push_end();
        }
    };
    run_dictation_session(std::move(task));
    return out;
}

std::string final_result(const std::string& text) {
    return nlohmann::json{
        {"code", 0}, {"data", {{"status", 2}, {"result", {{"sn", 0}, {"ws", {{{"cw", {{{"w", text}}}}}}}}}}}}
        .dump();
}

class TlsTransport : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(TestCertificates::get().ok); }
};

TEST_F(TlsTransport, TrustedServerGetsTheFramesAndTheTranscriptComesBack) {
    SpeechServer server("localhost", {final_result("测试通过")});
    auto result = run_session(server.port());
    server.join();
    ASSERT_FALSE(result.updates.empty());
    EXPECT_EQ(result.updates.front().status, "recording");
    EXPECT_EQ(result.updates.back().status, "final");
    EXPECT_EQ(result.updates.back().text, "测试通过");
    EXPECT_EQ(server.sni, "localhost");
    EXPECT_EQ(server.host_header, "localhost:" + std::to_string(server.port()));
    EXPECT_TRUE(server.target.starts_with("/v2/iat?authorization=")) << server.target;
    EXPECT_NE(server.target.find("&host=localhost%3A" + std::to_string(server.port())), std::string::npos);
    ASSERT_EQ(server.frames.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(server.frames[0])["data"]["status"], 0);
    EXPECT_EQ(nlohmann::json::parse(server.frames[1])["data"]["status"], 1);
}

TEST_F(TlsTransport, CertificateForAnotherNameOrFromAnUnknownAuthorityFails) {
    for (const char* cert : {"other", "stranger"}) {
        SpeechServer server(cert, {final_result("不应到达")});
        auto result = run_session(server.port());
        server.join();
        ASSERT_EQ(result.updates.size(), 1u) << cert;
        EXPECT_EQ(result.updates.back().status, "error") << cert;
        EXPECT_EQ(result.updates.back().message, "语音连接失败，请检查讯飞配置和网络") << cert;
        EXPECT_FALSE(server.handshake_done) << cert;
    }
}

TEST_F(TlsTransport, MessagesAboveOurLimitArriveWholeAndAreRefused) {
    std::string at_limit = R"({"code":0})";
    at_limit += std::string(65536 - at_limit.size(), ' ');
    {
        SpeechServer server("localhost", {at_limit, final_result("好")});
        EXPECT_EQ(run_session(server.port()).updates.back().status, "final");
    }
    {
        SpeechServer server("localhost", {at_limit + " ", final_result("好")});
        auto last = run_session(server.port()).updates.back();
        EXPECT_EQ(last.status, "error");
        EXPECT_EQ(last.message, "语音识别返回异常，请重试");
    }
}

TEST_F(TlsTransport, EachPingGetsOnePongWithItsPayload) {
    SpeechServer server("localhost", {final_result("好")}, 20);
    auto result = run_session(server.port());
    server.join();
    ASSERT_FALSE(result.updates.empty());
    EXPECT_EQ(result.updates.back().status, "final");
    EXPECT_EQ(result.updates.back().text, "好");
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back("p" + std::to_string(i));
    EXPECT_EQ(server.pongs, expected);
}

TEST_F(TlsTransport, NothingListeningIsAConnectionFailure) {
    unsigned short port = 0;
    {
        net::io_context io;
        tcp::acceptor probe(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        port = probe.local_endpoint().port();
    }
    auto last = run_session(port).updates.back();
    EXPECT_EQ(last.message, "语音连接失败，请检查讯飞配置和网络");
}

} // namespace
} // namespace velm::dictation
