#pragma once
// One running instance per user: the first launch holds a lock and listens on a Unix socket; a later
// launch hands its working folder and arguments over that socket and ends. The socket lives in a
// folder only the user can enter, is itself owner-only, and each side checks the other's uid, so
// no other account can inject arguments or pose as the running instance.

#include "core/error.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velm::platform {

struct InstanceMessage {
    std::string working_dir;
    std::vector<std::string> args; // program path first, bytes as the process received them
};

// The per-user folder for the application's sockets: "$XDG_RUNTIME_DIR/<app>" when the runtime
// folder is usable, else "/tmp/<app>-<uid>". Created 0700; an existing one must be a real folder
// (no symlink) owned by the user and closed to others, else it is refused.
Result<std::filesystem::path> user_socket_dir(std::string_view app_name);

// Framing of a message on the socket (also used by tests): a count, then for each text (the working
// folder first) its length and bytes; 32-bit little-endian numbers.
std::string encode_instance_message(const InstanceMessage& message);
Result<InstanceMessage> decode_instance_message(std::string_view bytes);

class SingleInstance {
  public:
    using Handler = std::function<void(InstanceMessage)>;

    enum class Role { primary, handed_over };

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Becomes the running instance for `dir`, or, when another instance runs, delivers `message`
    // to it (waiting for its receipt) and reports Role::handed_over.
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& dir,
                                                           const InstanceMessage& message, Role& role);

    // Starts serving later launches. `handler` runs on a listener thread of its own, once per
    // message; the caller carries the work to where it belongs (the GTK main thread).
    Result<> listen(Handler handler);

    const std::filesystem::path& socket_path() const { return m_socket_path; }

  private:
    SingleInstance() = default;
    void serve();
    void serve_client(int fd);

    std::filesystem::path m_socket_path;
    int m_lock_fd = -1;
    int m_listen_fd = -1;
    int m_wake_read = -1;
    int m_wake_write = -1;
    Handler m_handler;
    struct Thread;
    std::unique_ptr<Thread> m_thread;
};

} // namespace velm::platform
