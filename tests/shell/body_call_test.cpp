// The large-payload path's pieces that need no window: the request body's layout, and answers
// given in their final form.

#include "shell/command_call.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace velm::shell {
namespace {

using nlohmann::json;

// Hands the body out in small pieces, as a stream does.
BodyReader reader_of(const std::string& body, std::size_t piece = 3) {
    auto at = std::make_shared<std::size_t>(0);
    return [body, at, piece](std::uint8_t* dst, std::size_t n) {
        std::size_t take = std::min({n, piece, body.size() - *at});
        std::memcpy(dst, body.data() + *at, take);
        *at += take;
        return take;
    };
}

TEST(BodyCall, ArgumentsAndByteListsComeApartByTheLayout) {
    std::string args = R"({"path":"/tmp/a b.docx","bytes":"left out","n":2})";
    std::string body = args + std::string("\x01\x02\xff", 3) + "xy";
    auto call = read_body_call(std::to_string(args.size()) + ",bytes:3,odd%20key:2", reader_of(body));
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->args, (json{{"path", "/tmp/a b.docx"}, {"n", 2}})) << "a key sent as bytes leaves the JSON";
    EXPECT_EQ(call->byte_args.at("bytes"), (Bytes{1, 2, 255}));
    EXPECT_EQ(call->byte_args.at("odd key"), (Bytes{'x', 'y'}));

    auto empty = read_body_call("2,data:0", reader_of("{}"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->byte_args.at("data").empty());
}

TEST(BodyCall, MalformedBodiesAreRefused) {
    struct Case {
        const char* what;
        std::string layout;
        std::string body;
    } cases[] = {
        {"no layout", "", "{}"},
        {"length not a number", "2x", "{}"},
        {"negative length", "-2", "{}"},
        {"part without length", "2,bytes", "{}ab"},
        {"part without key", "2,:2", "{}ab"},
        {"key sent twice", "2,a:1,a:1", "{}ab"},
        {"body shorter than the JSON", "10", "{}"},
        {"body shorter than a part", "2,a:5", "{}ab"},
        {"body longer than the layout", "2,a:1", "{}ab"},
        {"arguments not an object", "3", "[1]"},
        {"arguments not JSON", "3", "{x}"},
        // Lengths the body does not hold are not set aside before it brings them: these would
        // need a terabyte, or 5 GB zeroed before the first byte is read.
        {"JSON length far beyond the body", "1099511627776", "{}"},
        {"part length far beyond the body", "2,a:1099511627776", "{}ab"},
        {"JSON length of 5 GB", "5277777777,bytes:3", "{\"777\":7}"},
        {"length beyond 64 bits", "18446744073709551616", "{}"},
    };
    for (const auto& c : cases) {
        auto call = read_body_call(c.layout, reader_of(c.body));
        ASSERT_FALSE(call) << c.what;
        EXPECT_TRUE(call.error().starts_with("malformed command call")) << c.what << ": " << call.error();
    }
}

TEST(RawAnswers, ReachAPlainSinkInTheirJsonFormAndARawSinkAsTheyAre) {
    EXPECT_EQ(answer_text_of(RawAnswer{RawAnswer::Kind::bytes, {}, Bytes{0, 7, 255}}), "[0,7,255]");
    EXPECT_EQ(answer_text_of(RawAnswer{RawAnswer::Kind::bytes, {}, {}}), "[]");

    json plain;
    int calls = 0;
    Responder to_plain([&](bool ok, AnswerValue value) {
        ++calls;
        EXPECT_TRUE(ok);
        plain = value;
    });
    to_plain.resolve_bytes(Bytes{1, 2});
    to_plain.resolve(json("second"));
    EXPECT_EQ(plain, json::array({1, 2}));
    EXPECT_EQ(calls, 1);

    Responder text_to_plain([&](bool, AnswerValue value) { plain = value; });
    text_to_plain.resolve_json_text(R"({"a":[1,"x"]})");
    EXPECT_EQ(plain, (json{{"a", {1, "x"}}}));

    RawAnswer seen;
    bool plain_used = false;
    Responder to_raw([&](bool, AnswerValue) { plain_used = true; }, [&](RawAnswer answer) { seen = std::move(answer); });
    to_raw.resolve_bytes(Bytes(3, 9));
    to_raw.reject(json("late"));
    EXPECT_FALSE(plain_used);
    EXPECT_EQ(seen.kind, RawAnswer::Kind::bytes);
    EXPECT_EQ(seen.bytes, Bytes(3, 9));

    // A rejection still goes to the plain sink.
    json rejected;
    Responder rejecting([&](bool ok, AnswerValue value) { rejected = json{{"ok", ok}, {"v", value}}; }, [](RawAnswer) {});
    rejecting.reject(json("no"));
    EXPECT_EQ(rejected, (json{{"ok", false}, {"v", "no"}}));
}

} // namespace
} // namespace velm::shell
