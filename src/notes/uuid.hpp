#pragma once
// Random version-4 UUIDs in lower-case hyphenated form: note ids, attachment and background file
// names, temporary file names. Header-only so that the capture file services can use it without
// linking the note library.

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <sys/random.h>

namespace velm::notes {

inline std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n <= 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled < bytes.size()) {
        // getrandom is only missing on very old kernels; random_device reads the same pool there.
        std::random_device device;
        for (std::size_t i = filled; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(device());
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

} // namespace velm::notes
