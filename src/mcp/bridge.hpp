#pragma once
// The stdio bridge ("--mcp"): an AI client starts the executable in this mode; it connects to the
// running application's MCP socket for the configuration folder and copies bytes unchanged,
// standard input to the socket and the socket to standard output, until one direction ends.

#include "core/error.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace velm::mcp {

inline constexpr const char* k_bridge_usage = "用法：velm-jotleaf --mcp [--mcp-config-dir <目录>]";

// The arguments after "--mcp". 0 when the relay ended normally; 1 after one line
// "<code>: <message>" on standard error.
int run_mcp_mode(const std::vector<std::string>& args);

// The configuration folder the arguments name (or the application's own), or mcpArguments.
Result<std::filesystem::path> bridge_config_dir(const std::vector<std::string>& args);

Result<> run_mcp_bridge(const std::filesystem::path& config_dir);

// Relays between two descriptor pairs until one direction ends, bytes as they come; the socket is
// closed by the caller. A write into a connection the server had already ended ends the relay
// as that end does (success).
Result<> relay(int input, int output, int socket);

} // namespace velm::mcp
