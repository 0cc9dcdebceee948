#pragma once
// The screen grab of a capture session: the monitor under the pointer as a PNG, with the windows
// on it as ready-made selection candidates.

#include "core/error.hpp"
#include "platform/screen_capture.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velm::capture {

inline constexpr std::size_t kMaxWindowCandidates = 300;
inline constexpr double kMinScaleFactor = 0.25;

// One window the user may pick, in picture pixels; always inside the picture.
struct CaptureWindowCandidate {
    std::string label;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const CaptureWindowCandidate&) const = default;
};
nlohmann::ordered_json candidate_to_value(const CaptureWindowCandidate& candidate);

struct CaptureGrab {
    std::vector<std::uint8_t> png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale_factor = 1;
    std::int32_t monitor_x = 0;
    std::int32_t monitor_y = 0;
    std::vector<CaptureWindowCandidate> windows;
};

// Prints one "[capture-timing] <stage>: <ms> ms" line when the start is present.
using TimingSink = std::function<void(std::string_view line)>;
void log_capture_timing(std::string_view stage, std::optional<std::chrono::steady_clock::time_point> start,
                        const TimingSink& sink = {});
// The line itself, for the sink: elapsed milliseconds with three decimals.
std::string capture_timing_line(std::string_view stage, std::chrono::steady_clock::duration elapsed);

std::optional<CaptureWindowCandidate> capture_window_candidate(std::int64_t monitor_x, std::int64_t monitor_y,
                                                               std::uint32_t width, std::uint32_t height,
                                                               platform::ScreenFacility& facility,
                                                               platform::ScreenWindowId window);

// Fast deflate (run-length matching) with the Sub filter; over 32 MiB a second pass chooses each
// row's filter and matches fully; still over: "captureTooLarge". `threads` splits the deflate
// into independent stripes (0: automatic).
Result<std::vector<std::uint8_t>> encode_capture_png(const platform::RgbaPicture& picture, unsigned threads = 0);
// The same with a fixed limit, for tests of the retry.
Result<std::vector<std::uint8_t>> encode_capture_png_limited(const platform::RgbaPicture& picture,
                                                             std::size_t limit, unsigned threads = 0);

Result<CaptureGrab> grab_capture_screen(platform::ScreenFacility& facility, bool timing,
                                        const TimingSink& sink = {});

} // namespace velm::capture
