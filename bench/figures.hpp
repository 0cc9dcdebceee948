#pragma once
// Figures for the one-run table. When BENCH_FIGURES names a file, every figure a bench prints is
// also appended there as one JSON line; bench/all gathers those lines into the table the README
// links to. Without the variable nothing is written, so a bench run by hand prints as before.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace velm::bench {

struct Figure {
    std::string_view group;      // e.g. "note library at 10,000 notes"
    std::string_view name;       // e.g. "notes_list median"
    double value = 0;
    std::string_view unit;       // e.g. "ms", "MiB", "x"
    std::optional<double> floor; // same unit as value
    std::string_view floor_name; // what the floor is, e.g. "bare XShmGetImage"
    std::optional<double> goal_max;   // value must be at most this
    std::optional<double> goal_ratio; // value / floor must be at most this
};

namespace detail {
inline void append_json_text(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

inline void append_json_number(std::string& out, std::optional<double> number) {
    if (!number || !std::isfinite(*number)) {
        out += "null";
        return;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", *number);
    out += buffer;
}
} // namespace detail

inline void report_figure(const Figure& figure) {
    const char* path = std::getenv("BENCH_FIGURES");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::string line = "{\"group\":";
    detail::append_json_text(line, figure.group);
    line += ",\"figure\":";
    detail::append_json_text(line, figure.name);
    line += ",\"value\":";
    detail::append_json_number(line, figure.value);
    line += ",\"unit\":";
    detail::append_json_text(line, figure.unit);
    line += ",\"floor\":";
    detail::append_json_number(line, figure.floor);
    line += ",\"floor_name\":";
    detail::append_json_text(line, figure.floor_name);
    line += ",\"goal_max\":";
    detail::append_json_number(line, figure.goal_max);
    line += ",\"goal_ratio\":";
    detail::append_json_number(line, figure.goal_ratio);
    line += "}\n";
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fputs(line.c_str(), file);
        std::fclose(file);
    }
}

} // namespace velm::bench
