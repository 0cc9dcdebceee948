// The speech service's websocket over TLS: Boost.Beast over OpenSSL, on an io_context and thread
// of its own per session. Kept alone in this file because Beast is slow to compile.
//
// Neither OpenSSL nor Beast checks the peer by default: the chain is verified against the system
// store (OpenSSL's default paths, which follow SSL_CERT_FILE), the certificate must name the host,
// and the host name goes out as SNI.
//
// Pings are Beast's: it answers each one with a pong of the same payload while it reads, which
// is the only pong that goes out. A pong that cannot be written fails the read.

#include "dictation/session.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <memory>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <thread>

namespace velm::dictation {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Beast's own limit stands above ours, so an oversized message still arrives whole and is refused
// by the session's 65,536-byte check with its own message.
constexpr std::size_t k_beast_message_limit = 1 << 20;

struct Endpoint {
    std::string host; // for SNI, the certificate check and the resolver
    std::string port = "443";
    std::string host_header; // host[:port] as in the URL
    std::string target;      // path and query
};

std::optional<Endpoint> parse_wss_url(const std::string& url) {
    constexpr std::string_view scheme = "wss://";
    if (!url.starts_with(scheme))
        return std::nullopt;
    auto slash = url.find('/', scheme.size());
    if (slash == std::string::npos)
        return std::nullopt;
    Endpoint out;
    out.host_header = url.substr(scheme.size(), slash - scheme.size());
    out.target = url.substr(slash);
    auto colon = out.host_header.rfind(':');
    out.host = out.host_header.substr(0, colon);
    if (colon != std::string::npos)
        out.port = out.host_header.substr(colon + 1);
    if (out.host.empty() || out.port.empty())
        return std::nullopt;
    return out;
}

class TlsTransport final : public SpeechTransport {
  public:
    explicit TlsTransport(std::shared_ptr<SessionSignals> signals)
        : m_signals(std::move(signals)), m_context(ssl::context::tls_client),
          m_work(net::make_work_guard(m_io)) {
        m_context.set_default_verify_paths();
        m_context.set_verify_mode(ssl::verify_peer);
        m_socket = std::make_unique<Socket>(m_io, m_context);
        m_socket->read_message_max(k_beast_message_limit);
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~TlsTransport() override {
        // Pending operations are dropped with their handlers; no close frame is sent.
        m_work.reset();
        m_io.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    void start_connect(const std::string& url) override {
        net::post(m_io, [this, url] { connect(url); });
    }

    void start_send_text(std::uint64_t serial, std::string text) override {
        net::post(m_io, [this, serial, text = std::make_shared<std::string>(std::move(text))] {
            m_socket->text(true);
            m_socket->async_write(net::buffer(*text),
                                  [this, serial, text](beast::error_code ec, std::size_t) {
                                      m_signals->report_send(serial, !ec);
                                  });
        });
    }

    void read_next() override {
        net::post(m_io, [this] { read(); });
    }

  private:
    using Socket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    void connect(const std::string& url) {
        auto endpoint = parse_wss_url(url);
        if (!endpoint)
            return m_signals->report_connect(false);
        m_endpoint = std::move(*endpoint);
        SSL* tls = m_socket->next_layer().native_handle();
        if (!SSL_set_tlsext_host_name(tls, m_endpoint.host.c_str()) ||
            !SSL_set1_host(tls, m_endpoint.host.c_str()))
            return m_signals->report_connect(false);
        SSL_set_hostflags(tls, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        m_resolver.async_resolve(m_endpoint.host, m_endpoint.port,
                                 [this](beast::error_code ec, tcp::resolver::results_type results) {
                                     if (ec)
                                         return m_signals->report_connect(false);
                                     beast::get_lowest_layer(*m_socket).async_connect(
                                         results, [this](beast::error_code ec, const tcp::endpoint&) {
                                             if (ec)
                                                 return m_signals->report_connect(false);
                                             tls_handshake();
                                         });
                                 });
    }

    void tls_handshake() {
        m_socket->next_layer().async_handshake(ssl::stream_base::client, [this](beast::error_code ec) {
            if (ec)
                return m_signals->report_connect(false);
            m_socket->async_handshake(m_endpoint.host_header, m_endpoint.target,
                                      [this](beast::error_code ec) {
                                          if (ec)
                                              return m_signals->report_connect(false);
                                          m_signals->report_connect(true);
                                          read();
                                      });
        });
    }

    // Beast allows one read on a stream at a time; a second one would corrupt its state. Pings are
    // answered by Beast inside the read (once each) and never end it, so a read completes only
    // with a message or an error.
    void read() {
        if (m_reading)
            return;
        m_reading = true;
        m_socket->async_read(m_buffer, [this](beast::error_code ec, std::size_t) {
            m_reading = false;
            if (ec) {
                SocketEvent::Kind kind = SocketEvent::Kind::error;
                if (ec == websocket::error::closed)
                    kind = SocketEvent::Kind::close;
                else if (ec == net::error::eof || ec == ssl::error::stream_truncated)
                    kind = SocketEvent::Kind::eof;
                m_signals->report_message(SocketEvent{kind, {}});
                return;
            }
            SocketEvent event{m_socket->got_text() ? SocketEvent::Kind::text : SocketEvent::Kind::binary,
                              beast::buffers_to_string(m_buffer.data())};
            m_buffer.consume(m_buffer.size());
            m_signals->report_message(std::move(event));
        });
    }

    std::shared_ptr<SessionSignals> m_signals;
    net::io_context m_io;
    ssl::context m_context;
    net::executor_work_guard<net::io_context::executor_type> m_work;
    tcp::resolver m_resolver{m_io};
    std::unique_ptr<Socket> m_socket;
    beast::flat_buffer m_buffer;
    bool m_reading = false; // touched on the io thread only
    Endpoint m_endpoint;
    std::thread m_thread;
};

} // namespace

std::unique_ptr<SpeechTransport> make_tls_speech_transport(std::shared_ptr<SessionSignals> signals) {
    return std::make_unique<TlsTransport>(std::move(signals));
}

} // namespace velm::dictation
