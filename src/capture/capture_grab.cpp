#include "capture/capture_grab.hpp"

#include "capture/capture_files.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <zlib.h>

namespace velm::capture {

using Clock = std::chrono::steady_clock;

nlohmann::ordered_json candidate_to_value(const CaptureWindowCandidate& c) {
    return {{"label", c.label}, {"x", c.x}, {"y", c.y}, {"width", c.width}, {"height", c.height}};
}

std::string capture_timing_line(std::string_view stage, Clock::duration elapsed) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    double ms = (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
    char number[64];
    std::snprintf(number, sizeof number, "%.3f", ms);
    std::string line = "[capture-timing] ";
    line.append(stage).append(": ").append(number).append(" ms\n");
    return line;
}

void log_capture_timing(std::string_view stage, std::optional<Clock::time_point> start, const TimingSink& sink) {
    if (!start)
        return;
    std::string line = capture_timing_line(stage, Clock::now() - *start);
    if (sink)
        sink(line);
    else
        std::fputs(line.c_str(), stderr);
}

std::optional<CaptureWindowCandidate> capture_window_candidate(std::int64_t mx, std::int64_t my, std::uint32_t width,
                                                               std::uint32_t height,
                                                               platform::ScreenFacility& facility,
                                                               platform::ScreenWindowId window) {
    auto minimized = facility.is_minimized(window);
    if (!minimized || *minimized)
        return std::nullopt;
    auto frame = facility.frame(window);
    if (!frame)
        return std::nullopt;
    std::int64_t left = frame->x - mx;
    std::int64_t top = frame->y - my;
    std::int64_t right = std::min<std::int64_t>(width, left + frame->width);
    std::int64_t bottom = std::min<std::int64_t>(height, top + frame->height);
    left = std::max<std::int64_t>(left, 0);
    top = std::max<std::int64_t>(top, 0);
    if (left >= right || top >= bottom)
        return std::nullopt;
    auto title = facility.title(window);
    return CaptureWindowCandidate{title ? *title : std::string(), static_cast<std::uint32_t>(left),
                                  static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(right - left),
                                  static_cast<std::uint32_t>(bottom - top)};
}

// ---- PNG encoding -------------------------------------------------------------------------------

namespace {

enum class Filtering { sub, adaptive };

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t size) {
    put_u32(out, static_cast<std::uint32_t>(size));
    std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    if (size)
        out.insert(out.end(), data, data + size);
    uLong crc = crc32(0L, out.data() + type_at, 4);
    if (size)
        crc = crc32_z(crc, data, size);
    put_u32(out, static_cast<std::uint32_t>(crc));
}

std::uint8_t paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Writes one filtered row (type byte first) into `out` for the row `cur` under `prev` (null for
// the first row).
void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t stride, Filtering filtering,
                std::uint8_t* out, std::array<std::vector<std::uint8_t>, 5>& scratch) {
    constexpr std::size_t bpp = 4;
    if (filtering == Filtering::sub) {
        out[0] = 1;
        std::memcpy(out + 1, cur, std::min(bpp, stride));
        for (std::size_t i = bpp; i < stride; ++i)
            out[1 + i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
        return;
    }
    for (auto& s : scratch)
        s.resize(stride);
    std::array<std::uint64_t, 5> cost{};
    for (std::size_t i = 0; i < stride; ++i) {
        int a = i >= bpp ? cur[i - bpp] : 0;
        int b = prev ? prev[i] : 0;
        int c = (prev && i >= bpp) ? prev[i - bpp] : 0;
        std::uint8_t v[5] = {cur[i], static_cast<std::uint8_t>(cur[i] - a), static_cast<std::uint8_t>(cur[i] - b),
                             static_cast<std::uint8_t>(cur[i] - ((a + b) >> 1)),
                             static_cast<std::uint8_t>(cur[i] - paeth(a, b, c))};
        for (int f = 0; f < 5; ++f) {
            scratch[f][i] = v[f];
            cost[f] += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(v[f]))));
        }
    }
    int best = static_cast<int>(std::min_element(cost.begin(), cost.end()) - cost.begin());
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, scratch[best].data(), stride);
}

struct Stripe {
    std::uint32_t first_row = 0;
    std::uint32_t rows = 0;
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;
    std::size_t raw_length = 0;
    std::string error;
};

// Filters and deflates a run of rows as raw deflate blocks that end on a byte boundary, so that
// the stripes join into one stream; only the last one carries the final block.
void deflate_stripe(const platform::RgbaPicture& picture, Stripe& stripe, bool last, Filtering filtering) {
    const std::size_t stride = std::size_t(picture.width) * 4;
    z_stream z{};
    // With the Sub filter a screen's flat areas become runs of zeros, and a photo's noise leaves
    // few long matches to find: run-length matching at the fastest level encodes a 4K photo-like
    // screen in about half the time of full matching and a little smaller. The retry, which only
    // runs to get under the size limit, matches fully.
    const int strategy = filtering == Filtering::sub ? Z_RLE : Z_DEFAULT_STRATEGY;
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
        stripe.error = z.msg ? z.msg : "deflateInit2 failed";
        return;
    }
    std::vector<std::uint8_t> row(stride + 1);
    std::array<std::vector<std::uint8_t>, 5> scratch;
    stripe.deflated.resize(deflateBound(&z, (stride + 1) * stripe.rows) + 64);
    z.next_out = stripe.deflated.data();
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(stripe.deflated.size(), UINT32_MAX));
    for (std::uint32_t r = 0; r < stripe.rows; ++r) {
        std::uint32_t y = stripe.first_row + r;
        const std::uint8_t* cur = picture.pixels.data() + std::size_t(y) * stride;
        const std::uint8_t* prev = y > 0 ? cur - stride : nullptr;
        filter_row(cur, prev, stride, filtering, row.data(), scratch);
        stripe.adler = adler32_z(stripe.adler, row.data(), row.size());
        stripe.raw_length += row.size();
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        bool final_row = r + 1 == stripe.rows;
        int flush = final_row ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
        while (true) {
            if (z.avail_out == 0) {
                std::size_t used = stripe.deflated.size();
                stripe.deflated.resize(used * 2);
                z.next_out = stripe.deflated.data() + used;
                z.avail_out = static_cast<uInt>(std::min<std::size_t>(used, UINT32_MAX));
            }
            int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) {
                stripe.error = z.msg ? z.msg : "deflate failed";
                deflateEnd(&z);
                return;
            }
            bool done = flush == Z_FINISH     ? rc == Z_STREAM_END
                        : flush == Z_NO_FLUSH ? z.avail_in == 0
                                              : (z.avail_in == 0 && z.avail_out != 0);
            if (done)
                break;
        }
    }
    if (stripe.rows == 0 && last) {
        z.next_in = nullptr;
        z.avail_in = 0;
        while (deflate(&z, Z_FINISH) != Z_STREAM_END) {
            std::size_t used = stripe.deflated.size() - z.avail_out;
            stripe.deflated.resize(stripe.deflated.size() * 2 + 64);
            z.next_out = stripe.deflated.data() + used;
            z.avail_out = static_cast<uInt>(stripe.deflated.size() - used);
        }
    }
    stripe.deflated.resize(stripe.deflated.size() - z.avail_out);
    deflateEnd(&z);
}

Result<> encode_into(const platform::RgbaPicture& picture, Filtering filtering, unsigned threads,
                     std::vector<std::uint8_t>& out) {
    out.clear();
    if (picture.width == 0 || picture.height == 0 ||
        picture.pixels.size() != std::size_t(picture.width) * picture.height * 4)
        return fail("captureFailed", "截图编码失败: the picture has no pixels of its size");
    if (threads == 0)
        threads = std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
    // Stripes of fewer than 64 rows cost more in lost context than they win in time.
    std::uint32_t stripes = std::max<std::uint32_t>(1, std::min<std::uint32_t>(threads, picture.height / 64));
    std::vector<Stripe> parts(stripes);
    std::uint32_t per = picture.height / stripes;
    for (std::uint32_t i = 0, row = 0; i < stripes; ++i) {
        parts[i].first_row = row;
        parts[i].rows = i + 1 == stripes ? picture.height - row : per;
        row += parts[i].rows;
    }
    if (stripes == 1) {
        deflate_stripe(picture, parts[0], true, filtering);
    } else {
        std::vector<std::thread> workers;
        try {
            for (std::uint32_t i = 1; i < stripes; ++i)
                workers.emplace_back(deflate_stripe, std::cref(picture), std::ref(parts[i]), i + 1 == stripes, filtering);
        } catch (const std::system_error&) {
            // No more threads: the remaining stripes run here.
            for (std::uint32_t i = static_cast<std::uint32_t>(workers.size()) + 1; i < stripes; ++i)
                deflate_stripe(picture, parts[i], i + 1 == stripes, filtering);
        }
        deflate_stripe(picture, parts[0], stripes == 1, filtering);
        for (auto& worker : workers)
            worker.join();
    }
    uLong adler = 1;
    std::size_t total = 2 + 4;
    for (const auto& part : parts) {
        if (!part.error.empty())
            return fail(new_app_error_owned("captureFailed", "截图编码失败: " + part.error));
        adler = part.first_row == 0 ? part.adler : adler32_combine(adler, part.adler, static_cast<z_off_t>(part.raw_length));
        total += part.deflated.size();
    }
    out.reserve(8 + 25 + total + parts.size() * 12 + 12);
    static constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    out.insert(out.end(), kSignature, kSignature + 8);
    std::uint8_t ihdr[13] = {};
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<std::uint8_t>(picture.width >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<std::uint8_t>(picture.height >> (24 - 8 * i));
    }
    ihdr[8] = 8; // bit depth
    ihdr[9] = 6; // RGBA
    put_chunk(out, "IHDR", ihdr, sizeof ihdr);
    // The zlib header (deflate, 32K window, fastest) opens the first chunk; the Adler-32 of the
    // filtered rows closes the last.
    std::vector<std::uint8_t> head = {0x78, 0x01};
    head.insert(head.end(), parts[0].deflated.begin(), parts[0].deflated.end());
    if (parts.size() == 1) {
        put_u32(head, static_cast<std::uint32_t>(adler));
        put_chunk(out, "IDAT", head.data(), head.size());
    } else {
        put_chunk(out, "IDAT", head.data(), head.size());
        for (std::size_t i = 1; i < parts.size(); ++i) {
            auto& data = parts[i].deflated;
            if (i + 1 == parts.size())
                put_u32(data, static_cast<std::uint32_t>(adler));
            put_chunk(out, "IDAT", data.data(), data.size());
        }
    }
    put_chunk(out, "IEND", nullptr, 0);
    return {};
}

} // namespace

Result<std::vector<std::uint8_t>> encode_capture_png_limited(const platform::RgbaPicture& picture, std::size_t limit,
                                                             unsigned threads) {
    std::vector<std::uint8_t> out;
    VELM_TRY(encode_into(picture, Filtering::sub, threads, out));
    if (out.size() <= limit)
        return out;
    VELM_TRY(encode_into(picture, Filtering::adaptive, threads, out));
    if (out.size() <= limit)
        return out;
    return fail("captureTooLarge", "截图文件过大（上限 32 MB）");
}

Result<std::vector<std::uint8_t>> encode_capture_png(const platform::RgbaPicture& picture, unsigned threads) {
    return encode_capture_png_limited(picture, kMaxCapturePngBytes, threads);
}

// ---- The grab -----------------------------------------------------------------------------------

Result<CaptureGrab> grab_capture_screen(platform::ScreenFacility& facility, bool timing, const TimingSink& sink) {
    std::optional<Clock::time_point> t0;
    if (timing)
        t0 = Clock::now();
    auto pointer = facility.pointer();
    if (!pointer)
        return fail("captureFailed", "无法读取鼠标所在屏幕");
    auto screen_failed = [](const std::string& text) {
        return fail(new_app_error_owned("captureFailed", "屏幕捕获失败: " + text));
    };
    auto monitor = facility.monitor_at(*pointer);
    if (!monitor)
        return screen_failed(monitor.error());
    auto mx = facility.monitor_x(*monitor);
    if (!mx)
        return screen_failed(mx.error());
    auto my = facility.monitor_y(*monitor);
    if (!my)
        return screen_failed(my.error());
    auto scale = facility.monitor_scale(*monitor);
    if (!scale)
        return screen_failed(scale.error());
    // The size is checked before the pixels are read, so a refused monitor costs no picture.
    auto size = facility.monitor_size(*monitor);
    if (!size)
        return screen_failed(size.error());
    auto [width, height] = *size;
    if (width == 0 || height == 0 || std::uint64_t(width) * height > kMaxCapturePixels)
        return fail("invalidCaptureImage", "截图尺寸无效或过大");
    auto picture = facility.monitor_picture(*monitor);
    if (!picture)
        return screen_failed(picture.error());
    if (picture->width == 0 || picture->height == 0 ||
        std::uint64_t(picture->width) * picture->height > kMaxCapturePixels)
        return fail("invalidCaptureImage", "截图尺寸无效或过大");
    width = picture->width;
    height = picture->height;
    log_capture_timing("screen_capture", t0, sink);

    std::optional<Clock::time_point> t1;
    if (timing)
        t1 = Clock::now();
    CaptureGrab grab;
    grab.width = width;
    grab.height = height;
    double factor = *scale;
    grab.scale_factor = (std::isnan(factor) || factor < kMinScaleFactor) ? kMinScaleFactor : factor;
    grab.monitor_x = static_cast<std::int32_t>(*mx);
    grab.monitor_y = static_cast<std::int32_t>(*my);
    if (auto windows = facility.windows()) {
        for (auto window : *windows) {
            if (grab.windows.size() >= kMaxWindowCandidates)
                break;
            if (auto candidate = capture_window_candidate(*mx, *my, width, height, facility, window))
                grab.windows.push_back(std::move(*candidate));
        }
    }
    log_capture_timing("window_candidates", t1, sink);

    std::optional<Clock::time_point> t2;
    if (timing)
        t2 = Clock::now();
    grab.png = VELM_TRY(encode_capture_png(*picture));
    log_capture_timing("png_encode", t2, sink);
    return grab;
}

} // namespace velm::capture
