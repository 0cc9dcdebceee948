#include "shell/asset_stream.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace velm::shell;
namespace fs = std::filesystem;

class AssetStream : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velm-asset-stream-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    GInputStream* open(const std::string& bytes) {
        fs::path file = dir / "picture.png";
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        GFile* handle = g_file_new_for_path(file.c_str());
        GFileInputStream* input = g_file_read(handle, nullptr, nullptr);
        g_object_unref(handle);
        EXPECT_NE(input, nullptr);
        GInputStream* stream = asset_file_stream(G_INPUT_STREAM(input), static_cast<std::int64_t>(bytes.size()));
        g_object_unref(input);
        return stream;
    }

    fs::path dir;
};

// Reads as WebKit does: 8 KiB asked each time, the next read started from the answer to the last.
struct Reader {
    Reader(GInputStream* stream, GCancellable* cancellable = nullptr)
        : stream(stream), cancellable(cancellable) {}

    GInputStream* stream;
    GCancellable* cancellable;
    std::vector<char> buffer = std::vector<char>(8192);
    std::string received;
    std::size_t reads = 0;
    std::size_t largest = 0;
    std::size_t cancel_after = 0; // cancel once this many bytes arrived (0: never)
    bool done = false;
    GError* error = nullptr;

    void start() {
        g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable,
                                  answered, this);
    }
    static void answered(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Reader*>(data);
        gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &self->error);
        if (read <= 0) {
            self->done = true;
            return;
        }
        ++self->reads;
        self->largest = std::max(self->largest, static_cast<std::size_t>(read));
        self->received.append(self->buffer.data(), static_cast<std::size_t>(read));
        if (self->cancel_after != 0 && self->received.size() >= self->cancel_after)
            g_cancellable_cancel(self->cancellable);
        self->start();
    }
    // Turns of the main loop until the end (or an error).
    std::size_t run() {
        start();
        std::size_t turns = 0;
        while (!done) {
            g_main_context_iteration(nullptr, TRUE);
            ++turns;
        }
        return turns;
    }
};

std::string random_bytes(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

TEST_F(AssetStream, WholeFileInSmallPiecesManyPerTurn) {
    // Past the 1 MiB buffer, so that it is filled again, and not a whole number of pieces.
    const std::string bytes = random_bytes((5u << 19) + 1234);
    GInputStream* stream = open(bytes);
    Reader reader(stream);
    std::size_t turns = reader.run();
    EXPECT_EQ(reader.error, nullptr);
    EXPECT_TRUE(reader.received == bytes)
        << reader.received.size() << " of " << bytes.size() << " bytes, or out of order";
    EXPECT_LE(reader.largest, k_asset_piece);
    // Whole pieces but for the last one before each refill of the 1 MiB buffer.
    EXPECT_LE(reader.reads,
              (bytes.size() + k_asset_piece - 1) / k_asset_piece + bytes.size() / (1u << 20) + 1);
    EXPECT_LT(turns * 16, reader.reads) << turns << " turns for " << reader.reads << " reads";
    g_object_unref(stream);
}

TEST_F(AssetStream, EmptyFileEndsAtOnce) {
    GInputStream* stream = open("");
    Reader reader(stream);
    reader.run();
    EXPECT_EQ(reader.error, nullptr);
    EXPECT_EQ(reader.reads, 0u);
    g_object_unref(stream);
}

TEST_F(AssetStream, CancelledReadAnswersCancelled) {
    const std::string bytes = random_bytes(3u << 20);
    GInputStream* stream = open(bytes);
    GCancellable* cancellable = g_cancellable_new();
    Reader reader(stream, cancellable);
    reader.cancel_after = 100'000;
    reader.run();
    ASSERT_NE(reader.error, nullptr);
    EXPECT_TRUE(g_error_matches(reader.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) << reader.error->message;
    EXPECT_LT(reader.received.size(), bytes.size());
    EXPECT_TRUE(reader.received == bytes.substr(0, reader.received.size()));
    g_error_free(reader.error);
    g_object_unref(cancellable);
    g_object_unref(stream);
}

TEST_F(AssetStream, BlockingReadsAlsoInPieces) {
    const std::string bytes = random_bytes(20'000);
    GInputStream* stream = open(bytes);
    std::string received;
    char buffer[65536];
    gssize read = 0;
    while ((read = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
        EXPECT_LE(static_cast<std::size_t>(read), k_asset_piece);
        received.append(buffer, static_cast<std::size_t>(read));
    }
    EXPECT_EQ(read, 0);
    EXPECT_TRUE(received == bytes);
    EXPECT_TRUE(g_input_stream_close(stream, nullptr, nullptr));
    g_object_unref(stream);
}

} // namespace
