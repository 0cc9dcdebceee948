#include "capture/capture_files.hpp"
#include "core/atomic_file.hpp"
#include "notes/uuid.hpp"

namespace velm::capture {

namespace fs = std::filesystem;

Result<> write_capture_bytes_atomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
    fs::path parent = target.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return fail(app_error_from_io(ec));
    }
    fs::path temp = parent / (".capture-" + notes::new_uuid_v4() + ".tmp");
    return write_file_atomic_through(target, temp, std::as_bytes(bytes));
}

Result<> write_capture_bytes_atomically(const fs::path& target, std::string_view text) {
    return write_capture_bytes_atomically(
        target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace velm::capture
