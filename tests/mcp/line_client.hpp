#pragma once
// A blocking client of the MCP socket that reads whole lines; every read gives up after 10 s, so a
// test never hangs.
#include "platform/mcp_socket.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace velm::mcp {

class LineClient {
  public:
    explicit LineClient(const std::filesystem::path& socket) {
        auto fd = platform::open_mcp_client(socket);
        EXPECT_TRUE(fd) << (fd ? "" : to_string(fd.error()));
        m_fd = fd ? *fd : -1;
        timeval tv{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~LineClient() { close(); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool send_raw(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // One line as given, bytes that are not JSON or not UTF-8 included.
    bool send_line(std::string_view bytes) { return send_raw(std::string(bytes) + "\n"); }
    void send(const nlohmann::json& message) { send_line(message.dump()); }
    // The next line, or nullopt when the server closed the connection.
    std::optional<nlohmann::json> read() {
        for (;;) {
            if (auto lf = m_buffer.find('\n'); lf != std::string::npos) {
                auto line = m_buffer.substr(0, lf);
                m_buffer.erase(0, lf + 1);
                return nlohmann::json::parse(line);
            }
            char buf[65536];
            ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return std::nullopt;
            m_buffer.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Everything up to the end of the stream (a reset counts as the end); nullopt when the server
    // kept the connection open past the read time limit.
    std::optional<std::string> read_to_end() {
        std::string all = std::move(m_buffer);
        m_buffer.clear();
        for (;;) {
            char buf[65536];
            ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return all;
            if (n < 0)
                return std::nullopt;
            all.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::optional<nlohmann::json> request(int id, const std::string& method,
                                          nlohmann::json params = nlohmann::json::object()) {
        send(nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
        return read();
    }
    bool initialize() {
        auto answer = request(0, "initialize", nlohmann::json{{"protocolVersion", "2025-11-25"}});
        return answer && answer->contains("result");
    }

  private:
    int m_fd = -1;
    std::string m_buffer;
};

} // namespace velm::mcp
