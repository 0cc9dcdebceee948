// Request bodies as the reader thread takes them from WebKit's stream: whole, in pieces, cut off,
// or failing part way.

#include "shell/shell_internal.hpp"

#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>

#include <fcntl.h>

namespace velm::shell {
namespace {

GInputStream* stream_of(const std::string& bytes) {
    GBytes* held = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(held);
    g_bytes_unref(held);
    return stream;
}

// Reading a folder fails with EISDIR: a stream whose read fails.
GInputStream* failing_stream() { return g_unix_input_stream_new(::open("/", O_RDONLY), TRUE); }

TEST(RequestBody, RawBodiesComeWholeOrAreRefused) {
    std::string bytes(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    Bytes raw;
    // Whether or not the length was known beforehand.
    for (std::size_t expected : {std::size_t{0}, bytes.size(), std::size_t{10}}) {
        EXPECT_EQ(read_request_body(stream_of(bytes), nullptr, true, expected, raw), "") << expected;
        EXPECT_EQ(raw, Bytes(bytes.begin(), bytes.end())) << expected;
    }
    EXPECT_EQ(read_request_body(stream_of(""), nullptr, true, 0, raw), "");
    EXPECT_TRUE(raw.empty());
    EXPECT_EQ(read_request_body(nullptr, nullptr, true, 0, raw), "") << "a POST without a body";

    raw = Bytes{1, 2};
    EXPECT_EQ(read_request_body(failing_stream(), nullptr, true, 0, raw), "malformed command call: the body could not be read");
    EXPECT_TRUE(raw.empty());
}

TEST(RequestBody, BodyCallsWholeOrInPiecesAndCutOnes) {
    std::string body = R"({"a":1})" + std::string("xyz");
    struct Case {
        const char* name;
        std::vector<std::string> pieces; // each read as one request
        std::string error;               // of the last piece
    } cases[] = {
        {"whole", {body}, ""},
        {"two pieces cut in the JSON", {body.substr(0, 3), body.substr(3)}, ""},
        {"one piece per byte", {}, ""},
        {"a whole body cut short", {body.substr(0, 8)}, "malformed command call: body shorter than its layout"},
        {"a body longer than its layout", {body + "!"}, "malformed command call: body longer than its layout"},
        {"a piece running over the end", {body.substr(0, 5), body.substr(5) + "!"}, "malformed command call: body longer than its layout"},
    };
    for (char c : body)
        cases[2].pieces.emplace_back(1, c);
    for (const auto& c : cases) {
        auto reader = BodyCallReader::create("7,k:3");
        ASSERT_TRUE(reader);
        Bytes raw;
        std::string error;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            bool whole = c.pieces.size() == 1;
            error = read_request_body(stream_of(c.pieces[i]), &*reader, whole, 0, raw);
            if (i + 1 < c.pieces.size()) {
                ASSERT_EQ(error, "") << c.name << " piece " << i;
            }
        }
        EXPECT_EQ(error, c.error) << c.name;
        if (c.error.empty()) {
            auto call = reader->finish();
            ASSERT_TRUE(call) << c.name;
            EXPECT_EQ(call->args, (nlohmann::json{{"a", 1}})) << c.name;
            EXPECT_EQ(call->byte_args.at("k"), (Bytes{'x', 'y', 'z'})) << c.name;
        }
    }
    auto reader = BodyCallReader::create("7,k:3");
    Bytes raw;
    EXPECT_EQ(read_request_body(failing_stream(), &*reader, true, 0, raw), "malformed command call: the body could not be read");
}

} // namespace
} // namespace velm::shell
