#include "mcp/server.hpp"

#include "platform/mcp_socket.hpp"

#include <asio.hpp>

#include <array>
#include <cstdio>
#include <deque>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velm::mcp {

namespace fs = std::filesystem;
using nlohmann::json;
using asio::local::stream_protocol;

namespace {

constexpr const char* k_connection_failed = "MCP 本机连接失败，请关闭后重新启用";

// Ends a connection so that its client (a bridge) sees a plain end of input rather than a reset:
// both directions are shut first, so a later write of the client fails at once instead of
// landing unread, and what it had already sent is read and dropped before the close. Nothing here
// waits.
void close_quietly(stream_protocol::socket& socket) {
    std::error_code ignored;
    socket.shutdown(stream_protocol::socket::shutdown_both, ignored);
    char sink[65536];
    while (::recv(socket.native_handle(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    socket.close(ignored);
}

class Session;

} // namespace

struct McpServerHandle::Core : std::enable_shared_from_this<Core> {
    asio::io_context io;
    stream_protocol::acceptor acceptor{io};
    std::thread thread;
    CancelToken token;
    std::atomic<bool> running{true};
    mutable std::mutex error_lock;
    std::optional<std::string> listener_error;
    fs::path socket_path;
    platform::McpListener listener;
    Operations operations;
    BlockingPost post_blocking;
    ServerOptions options;
    std::set<std::shared_ptr<Session>> sessions; // I/O thread only
    std::atomic<std::size_t> session_count{0};
    std::atomic<std::size_t> unsent_bytes{0};
    std::atomic<std::size_t> peak_unsent_bytes{0};
    std::atomic<std::size_t> running_timers{0};
    bool shut = false; // I/O thread only

    void log(const std::string& text) const {
        if (options.log)
            options.log(text);
        else
            std::fprintf(stderr, "%s\n", text.c_str());
    }
    void accept();
    void shutdown(std::optional<std::string> error);
    // Any thread: ends the listener and every session, without waiting.
    void cancel() {
        token.cancel();
        asio::post(io, [self = shared_from_this()] { self->shutdown(std::nullopt); });
    }
};

namespace {

// Answers a call exactly once: with the work's result, or, when the blocking pool drops the work
// unrun or the work fails abnormally, with mcpOperationFailed.
struct CallJob {
    std::function<void(Result<json>)> done;
    bool answered = false;
    void finish(Result<json> outcome) {
        if (answered)
            return;
        answered = true;
        done(std::move(outcome));
    }
    ~CallJob() {
        finish(fail("mcpOperationFailed", "操作未能返回结果，请先读取便签核对，不要自动重试新建"));
    }
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(McpServerHandle::Core& core, stream_protocol::socket socket)
        : m_core(core), m_weak_core(core.weak_from_this()), m_socket(std::move(socket)), m_timer(core.io),
          m_stall_timer(core.io), m_reader(core.options.max_line),
          m_token(core.token.child()) {}

    void start() {
        std::weak_ptr<Session> weak = weak_from_this();
        std::weak_ptr<McpServerHandle::Core> weak_core = m_weak_core;
        // Any thread: a line is counted as unsent from the moment it exists, so a session stops
        // reading before answers pile up on their way to the I/O thread too.
        auto send = [weak, weak_core](std::string line) {
            auto core = weak_core.lock();
            auto self = weak.lock();
            if (!core || !self)
                return;
            line.push_back('\n');
            self->count_unsent(line.size());
            asio::post(core->io, [self, line = std::move(line)]() mutable { self->write(std::move(line)); });
        };
        CancelToken server = m_core.token;
        Operations operations = m_core.operations;
        BlockingPost post = m_core.post_blocking;
        // Called on the I/O thread by the connection as it reads a call; the call's end comes back
        // here after its answer was sent.
        auto run_tool = [weak, weak_core, server, operations, post](std::string name, json arguments,
                                                                    CancelToken request,
                                                                    std::function<void(Result<json>)> done) {
            if (auto self = weak.lock())
                ++self->m_in_flight;
            auto job = std::make_shared<CallJob>();
            job->done = [weak, weak_core, done = std::move(done)](Result<json> outcome) {
                done(std::move(outcome));
                if (auto core = weak_core.lock())
                    asio::post(core->io, [weak] {
                        if (auto self = weak.lock())
                            self->call_ended();
                    });
            };
            post([job, name = std::move(name), arguments = std::move(arguments), request, server, operations] {
                try {
                    job->finish(mcp_blocking_call(name, arguments, request, server, operations));
                } catch (...) {
                    // CallJob answers mcpOperationFailed.
                }
            });
        };
        m_connection = std::make_unique<McpConnection>(std::move(send), std::move(run_tool), m_token);
        m_timer.expires_after(m_core.options.init_timeout);
        wait_on(m_timer, [self = shared_from_this()](const std::error_code& ec) {
            if (!ec && self->m_connection->era() == McpConnection::Era::none)
                self->close();
        });
        read();
    }

    void close() {
        if (m_closed)
            return;
        m_closed = true;
        m_token.cancel();
        if (m_connection)
            m_connection->cancel_all();
        close_quietly(m_socket);
        m_timer.cancel();
        m_stall_timer.cancel();
        std::size_t queued = 0;
        for (const auto& line : m_queue)
            queued += line.size();
        uncount_unsent(queued - m_front_sent);
        m_queue.clear();
        auto self = shared_from_this();
        m_core.sessions.erase(self);
        m_core.session_count.store(m_core.sessions.size());
    }

  private:
    void count_unsent(std::size_t bytes) {
        m_unsent += bytes;
        std::size_t total = m_core.unsent_bytes += bytes;
        std::size_t peak = m_core.peak_unsent_bytes.load();
        while (total > peak && !m_core.peak_unsent_bytes.compare_exchange_weak(peak, total)) {
        }
    }
    void uncount_unsent(std::size_t bytes) {
        m_unsent -= bytes;
        m_core.unsent_bytes -= bytes;
    }

    // The client has to take some output, or some calls have to end, before more is read.
    bool held_back() const {
        return m_unsent.load() >= m_core.options.max_unsent_bytes ||
               m_in_flight >= m_core.options.max_calls_in_flight;
    }

    void read() {
        m_socket.async_read_some(asio::buffer(m_buffer), [self = shared_from_this()](const std::error_code& ec,
                                                                                      std::size_t n) {
            if (self->m_closed)
                return;
            if (ec)
                return self->close();
            self->m_read_at = 0;
            self->m_read_end = n;
            self->consume();
        });
    }

    // Hands what was read to the connection a line at a time, stopping while held back; the next
    // read starts only once all of it is taken, so a client that does not read its answers soon
    // finds its own writes blocked.
    void consume() {
        while (m_read_at < m_read_end) {
            std::string_view rest(m_buffer.data() + m_read_at, m_read_end - m_read_at);
            auto lf = rest.find('\n');
            if (lf != std::string_view::npos && held_back()) {
                m_paused = true;
                return;
            }
            std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
            std::string refused;
            bool fits = m_reader.feed(rest.substr(0, take), [&](std::string&& line) {
                if (refused.empty() && !m_connection->on_line(line)) {
                    refused = refused_line_reason(line, false, m_core.options.max_line);
                    if (refused.empty())
                        refused = "a line the connection refused";
                }
            });
            if (!fits && refused.empty())
                refused = refused_line_reason({}, true, m_core.options.max_line);
            m_read_at += take;
            if (m_connection->era() != McpConnection::Era::none)
                m_timer.cancel();
            if (!refused.empty()) {
                m_core.log("MCP session ended: " + refused);
                return close();
            }
            if (m_token.cancelled())
                return close();
        }
        read();
    }

    void resume() {
        if (m_paused && !m_closed && !held_back()) {
            m_paused = false;
            consume();
        }
    }

    void call_ended() {
        --m_in_flight;
        resume();
    }

    void write(std::string line) {
        if (m_closed) {
            uncount_unsent(line.size());
            return;
        }
        m_queue.push_back(std::move(line));
        if (!m_writing)
            write_next();
    }

    void write_next() {
        if (m_queue.empty() || m_closed) {
            m_writing = false;
            m_stall_timer.cancel();
            return;
        }
        if (!m_writing)
            watch_stall();
        m_writing = true;
        const std::string& front = m_queue.front();
        m_socket.async_write_some(asio::buffer(front.data() + m_front_sent, front.size() - m_front_sent),
                                  [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
                                      if (self->m_closed)
                                          return;
                                      if (ec)
                                          return self->close();
                                      self->m_front_sent += n;
                                      self->uncount_unsent(n);
                                      if (self->m_front_sent == self->m_queue.front().size()) {
                                          self->m_queue.pop_front();
                                          self->m_front_sent = 0;
                                      }
                                      if (n > 0)
                                          self->watch_stall();
                                      self->write_next();
                                      self->resume();
                                  });
    }

    // (Re)starts the stall clock: output is waiting and the client just took some, or there was
    // none before.
    void watch_stall() {
        m_stall_deadline = std::chrono::steady_clock::now() + m_core.options.stall_timeout;
        m_stall_timer.expires_at(m_stall_deadline);
        wait_on(m_stall_timer, [self = shared_from_this()](const std::error_code& ec) {
            if (ec || self->m_closed || self->m_queue.empty())
                return;
            if (std::chrono::steady_clock::now() >= self->m_stall_deadline)
                self->close();
        });
    }

    // Every wait of a session goes through here, so that the server can tell how many are running.
    template <class Handler> void wait_on(asio::steady_timer& timer, Handler handler) {
        ++m_core.running_timers;
        timer.async_wait([self = shared_from_this(), handler = std::move(handler)](const std::error_code& ec) mutable {
            --self->m_core.running_timers;
            handler(ec);
        });
    }

    McpServerHandle::Core& m_core;
    std::weak_ptr<McpServerHandle::Core> m_weak_core;
    stream_protocol::socket m_socket;
    asio::steady_timer m_timer;
    asio::steady_timer m_stall_timer;
    std::chrono::steady_clock::time_point m_stall_deadline{};
    LineReader m_reader;
    CancelToken m_token;
    std::unique_ptr<McpConnection> m_connection;
    std::array<char, 65536> m_buffer{};
    std::size_t m_read_at = 0;  // what of the last read the connection has taken
    std::size_t m_read_end = 0; // and how much it brought
    bool m_paused = false;
    std::atomic<std::size_t> m_unsent{0}; // output made and not yet written, from any thread
    std::size_t m_in_flight = 0;          // tool calls read and not yet answered
    std::deque<std::string> m_queue;
    std::size_t m_front_sent = 0; // of the first queued line
    bool m_writing = false;
    bool m_closed = false;
};

} // namespace

namespace {


} // namespace

void McpServerHandle::Core::accept() {
    acceptor.async_accept([self = shared_from_this()](const std::error_code& ec, stream_protocol::socket socket) {
        if (self->shut || self->token.cancelled())
            return;
        if (ec)
            return self->shutdown(k_connection_failed);
        auto peer = platform::socket_peer_uid(socket.native_handle());
        std::error_code ignored;
        if (!peer || *peer != platform::current_user_uid()) {
            // Another user's process sees the socket closed unanswered.
            socket.close(ignored);
        } else if (self->sessions.size() >= k_max_sessions) {
            // The session limit: closed at once, without any answer.
            close_quietly(socket);
        } else {
            auto session = std::make_shared<Session>(*self, std::move(socket));
            self->sessions.insert(session);
            self->session_count.store(self->sessions.size());
            session->start();
        }
        self->accept();
    });
}

void McpServerHandle::Core::shutdown(std::optional<std::string> error) {
    if (shut)
        return;
    shut = true;
    token.cancel();
    std::error_code ignored;
    acceptor.close(ignored);
    platform::remove_mcp_socket(socket_path, listener);
    auto open = sessions;
    for (const auto& session : open)
        session->close();
    if (error) {
        std::lock_guard lock(error_lock);
        listener_error = std::move(error);
    }
    running.store(false);
    token.cancel();
}

McpServerHandle& McpServerHandle::operator=(McpServerHandle&& other) noexcept {
    if (this != &other) {
        McpServerHandle released(std::move(*this));
        m_core = std::move(other.m_core);
    }
    return *this;
}

McpServerHandle::~McpServerHandle() {
    if (!m_core)
        return;
    m_core->cancel();
    if (m_core->thread.joinable())
        m_core->thread.detach();
}

bool McpServerHandle::running() const { return m_core && m_core->running.load(); }

std::optional<std::string> McpServerHandle::listener_error() const {
    if (!m_core)
        return std::nullopt;
    std::lock_guard lock(m_core->error_lock);
    return m_core->listener_error;
}

const fs::path& McpServerHandle::socket_path() const {
    static const fs::path none;
    return m_core ? m_core->socket_path : none;
}

std::size_t McpServerHandle::session_count() const { return m_core ? m_core->session_count.load() : 0; }
std::size_t McpServerHandle::unsent_bytes() const { return m_core ? m_core->unsent_bytes.load() : 0; }
std::size_t McpServerHandle::peak_unsent_bytes() const { return m_core ? m_core->peak_unsent_bytes.load() : 0; }
std::size_t McpServerHandle::running_timers() const { return m_core ? m_core->running_timers.load() : 0; }

Result<McpServerHandle> start_mcp_server_at(Operations operations, BlockingPost post_blocking,
                                            const fs::path& socket_path, ServerOptions options) {
    auto listener = VELM_TRY(platform::create_mcp_listener(socket_path));
    auto core = std::make_shared<McpServerHandle::Core>();
    core->socket_path = socket_path;
    core->listener = listener;
    core->operations = std::move(operations);
    core->post_blocking = std::move(post_blocking);
    core->options = options;
    std::error_code ec;
    core->acceptor.assign(stream_protocol(), listener.fd, ec);
    if (ec) {
        ::close(listener.fd);
        platform::remove_mcp_socket(socket_path, listener);
        return fail(app_error_from_io(ec));
    }
    asio::post(core->io, [core] { core->accept(); });
    core->thread = std::thread([core] { core->io.run(); });
    return McpServerHandle(core);
}

Result<McpServerHandle> start_mcp_server(Operations operations, BlockingPost post_blocking, const fs::path& config_dir,
                                         ServerOptions options) {
    auto path = VELM_TRY(platform::mcp_socket_path(config_dir));
    return start_mcp_server_at(std::move(operations), std::move(post_blocking), path, options);
}

void stop_mcp_server(McpServerHandle handle) {
    auto core = handle.release();
    if (!core)
        return;
    core->cancel();
    if (core->thread.joinable() && core->thread.get_id() != std::this_thread::get_id())
        core->thread.join();
}

Result<json> mcp_blocking_call(const std::string& name, const json& arguments, const CancelToken& request,
                               const CancelToken& server, const Operations& operations) {
    if (request.cancelled() || server.cancelled())
        return fail("mcpCancelled", "调用已取消，尚未开始操作");
    return operations(name, arguments, request, server);
}

} // namespace velm::mcp
