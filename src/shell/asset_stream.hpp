#pragma once
// The stream the asset scheme answers a local file with.
#include <cstdint>
#include <gio/gio.h>

namespace velm::shell {

// The most one read of the stream answers: a piece that WebKit's message to the page carries
// within the socket's own message.
inline constexpr gsize k_asset_piece = 3840;

// `file` (of `size` bytes) read through a buffer of up to 1 MiB, each read answered with at most
// k_asset_piece bytes and many reads answered in one turn of the main loop. Takes no reference
// of its own to `file` beyond the stream's.
GInputStream* asset_file_stream(GFileInputStream* file, std::int64_t size);

} // namespace velm::shell
