#pragma once
// The stream the asset scheme answers a local file with.
#include <cstdint>
#include <gio/gio.h>

namespace velm::shell {

// The most one read of the stream answers. WebKit sends every piece it reads to the page as one
// message, and a message over 4 KiB travels through a shared memory area of its own, mapped and
// unmapped on both sides (in WebKit's own 8 KiB pieces a 4K screen picture took twice as long);
// this leaves room for the message's own fields.
inline constexpr gsize k_asset_piece = 3840;

// `file` (of `size` bytes) read through a buffer of up to 1 MiB, each read answered with at most
// k_asset_piece bytes and many reads answered in one turn of the main loop. Takes no reference
// of its own to `file` beyond the stream's.
GInputStream* asset_file_stream(GInputStream* file, std::int64_t size);

} // namespace velm::shell
