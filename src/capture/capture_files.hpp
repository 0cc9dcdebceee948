#pragma once
// The two services every capture picture and capture file goes through: the check that bytes are
// an acceptable capture picture, and the crash-safe writer of a whole file.

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace velm::capture {

inline constexpr std::size_t kMaxCapturePngBytes = 33'554'432;       // 32 MiB, itself allowed
inline constexpr std::uint64_t kMaxCapturePixels = 67'108'864;       // 64 Mi pixels
inline constexpr std::uint64_t kMaxCaptureDecodeBytes = 268'435'456; // 256 MiB of decoded rows

struct CaptureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const CaptureSize&) const = default;
};

// Checks size, signature, header and dimensions, then decodes every row (and drops it) to prove
// the picture is complete. Errors: "captureTooLarge" / "invalidCaptureImage" with the fixed texts.
Result<CaptureSize> validate_capture_png(std::span<const std::uint8_t> bytes);

// Writes the bytes to a fresh ".capture-<uuid>.tmp" sibling (created only if new), syncs it and
// renames it over the target; missing parent folders are created first. On failure the temporary
// file is removed and the target is left as it was ("io").
Result<> write_capture_bytes_atomically(const std::filesystem::path& target,
                                        std::span<const std::uint8_t> bytes);
Result<> write_capture_bytes_atomically(const std::filesystem::path& target, std::string_view text);

} // namespace velm::capture
