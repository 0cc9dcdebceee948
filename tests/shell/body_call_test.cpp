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

TEST(BodyCall, PiecesCutAnywhereGiveTheSameCall) {
    std::string args = R"({"name":"便签.docx","n":2})";
    std::string bytes = "\x00\x01\x02\x03\xfe\xff\x10";
    std::string body = args + bytes + "tail";
    std::string layout = std::to_string(args.size()) + ",data:" + std::to_string(bytes.size()) + ",rest:4";
    // Every cut: inside the JSON text, at its end, inside and between the byte lists.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        auto reader = BodyCallReader::create(layout);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->total(), body.size());
        ASSERT_TRUE(reader->feed(reader_of(body.substr(0, cut), 2), reader->total()));
        EXPECT_EQ(reader->received(), cut);
        ASSERT_TRUE(reader->feed(reader_of(body.substr(cut), 5), reader->total() - reader->received())) << cut;
        ASSERT_TRUE(reader->complete()) << cut;
        auto call = reader->finish();
        ASSERT_TRUE(call) << cut << ": " << call.error();
        EXPECT_EQ(call->args, (json{{"name", "便签.docx"}, {"n", 2}})) << cut;
        EXPECT_EQ(call->byte_args.at("data"), Bytes(bytes.begin(), bytes.end())) << cut;
        EXPECT_EQ(call->byte_args.at("rest"), (Bytes{'t', 'a', 'i', 'l'})) << cut;
    }
}

TEST(BodyCall, AReaderTakesNoMoreThanItsLayoutAndRefusesAfterBadArguments) {
    auto reader = BodyCallReader::create("2,a:3");
    ASSERT_TRUE(reader);
    // A feed stops at its limit; the rest of the stream stays unread.
    std::string body = "{}abcXYZ";
    auto read = reader_of(body);
    ASSERT_TRUE(reader->feed(read, 5));
    EXPECT_TRUE(reader->complete());
    std::uint8_t next = 0;
    EXPECT_EQ(read(&next, 1), 1u);
    EXPECT_EQ(next, 'X');
    auto call = reader->finish();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->byte_args.at("a"), (Bytes{'a', 'b', 'c'}));

    auto short_body = BodyCallReader::create("2,a:3");
    ASSERT_TRUE(short_body->feed(reader_of("{}a"), 5));
    EXPECT_FALSE(short_body->complete());
    EXPECT_EQ(short_body->finish().error(), "malformed command call: body shorter than its layout");

    auto bad = BodyCallReader::create("3,a:1");
    auto fed = bad->feed(reader_of("[1]x"), 4);
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error(), "malformed command call: arguments are not an object");
    EXPECT_FALSE(bad->feed(reader_of("x"), 1));

    EXPECT_FALSE(BodyCallReader::create("18446744073709551615,a:1"));
}

TEST(JsonText, OnlyWholeJsonValuesPass) {
    struct Case {
        std::string text;
        bool json;
    } cases[] = {
        {"0", true},
        {"-0.5e+10", true},
        {R"("a\"b\\c\/\b\f\n\r\t\u00e9")", true},
        {"\"便签😀\"", true},
        {" {\"a\" : [1, true, false, null, {}, []] } ", true},
        {R"({"ok":true,"value":[{"id":"1","preview":"x"}]})", true},
        {"[[[]]]", true},
        {"", false},
        {" ", false},
        {"01", false},
        {"1.", false},
        {".5", false},
        {"-", false},
        {"1e", false},
        {"+1", false},
        {"[1,]", false},
        {"[1 2]", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"{a:1}", false},
        {"{1:1}", false},
        {"[1]]", false},
        {"[1] [2]", false},
        {"\"open", false},
        {"\"tab\there\"", false},
        {"\"\\x\"", false},
        {"\"\\u12\"", false},
        {"'a'", false},
        {"tru", false},
        {"nulls", false},
        {"[1,alert(1)]", false},
        {"[1]);alert(1);([", false},
        {"NaN", false},
        {std::string("\"a\0b\"", 5), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_json_text(c.text), c.json) << c.text;
    // Nesting beyond the limit is refused, up to it taken.
    EXPECT_TRUE(is_json_text(std::string(512, '[') + std::string(512, ']')));
    EXPECT_FALSE(is_json_text(std::string(513, '[') + std::string(513, ']')));
}

TEST(JsonText, ArraysCutIntoRunsOfWholeMembers) {
    // Members whose text holds what a careless cut would stop at: brackets and commas in strings,
    // escaped quotes and backslashes, nested containers, non-ASCII, blanks between members.
    const std::string texts[] = {
        R"([1,2,3])",
        R"( [ "a]" , "b,c" ,"d\"]e" , "f\\" , "g\\\"]" ] )",
        R"([{"title":"x],[y","tags":["a","b]"]},[[1,[2]],{}],"便签 😀 \u00e9",null,true,-1.5e3,{"k":{"n":"}"}}])",
        "[\n\t\"\\\\\\\\\", \"\\/\" \r\n]",
    };
    for (const auto& text : texts) {
        json whole = json::parse(text);
        for (std::size_t run_bytes : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{40}, std::size_t{1} << 20}) {
            auto runs = json_array_runs(text, run_bytes);
            ASSERT_TRUE(runs) << text;
            json joined = json::array();
            std::size_t last_end = 0;
            for (const auto& run : *runs) {
                EXPECT_GE(run.begin, last_end) << text;
                last_end = run.end;
                auto piece = json::parse("[" + std::string(text.substr(run.begin, run.end - run.begin)) + "]", nullptr, false);
                ASSERT_FALSE(piece.is_discarded()) << text << " cut at " << run.begin << ".." << run.end;
                for (auto& member : piece)
                    joined.push_back(std::move(member));
            }
            EXPECT_EQ(joined, whole) << text << " in runs of " << run_bytes;
            if (run_bytes <= 1) {
                EXPECT_EQ(runs->size(), whole.size()) << "one member a run: " << text;
            }
            if (run_bytes >= text.size()) {
                EXPECT_EQ(runs->size(), 1u) << text;
            }
        }
    }
    // A member longer than a run is a run of its own, never cut.
    std::string long_member = "[\"" + std::string(100, 'x') + "\",1]";
    auto runs = json_array_runs(long_member, 10);
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 2u);
    EXPECT_EQ(runs->front().end - runs->front().begin, 102u);

    for (const std::string& empty : {std::string("[]"), std::string(" [ \n ] "), "[" + std::string(1000, ' ') + "]"}) {
        auto none = json_array_runs(empty, 1);
        ASSERT_TRUE(none) << empty;
        EXPECT_TRUE(none->empty()) << empty;
    }
    for (std::string_view other : {R"({"a":[1,2]})", R"("[1,2]")", "12", ""}) {
        EXPECT_FALSE(json_array_runs(other, 1)) << other;
    }
}

TEST(JsonText, LongStringMembersOfARecordAreFoundAndCutWhereTheyStayStrings) {
    // Keys and values that hold what a careless scan would stop at, long texts beside short ones
    // and inside nested values (which stay where they are).
    const std::string long_text = "便签 \\\" \\u00e9 \\ud83d\\ude00 ," + std::string(50, 'x') + "} ]\\n";
    const std::string record = R"({"id":"a\"b:","content":")" + long_text + R"(","nested":{"inner":")" + long_text +
                               R"("},"list":[")" + long_text + R"("],"short":"s","last":")" + long_text + R"("})";
    ASSERT_TRUE(is_json_text(record));
    auto members = json_long_string_members(record, long_text.size());
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 2u);
    const auto& first = (*members)[0];
    EXPECT_EQ(record.substr(first.key_begin, first.key_end - first.key_begin), R"("content")");
    EXPECT_EQ(record.substr((*members)[1].key_begin, (*members)[1].key_end - (*members)[1].key_begin), R"("last")");
    json whole = json::parse(record);
    for (const auto& member : *members) {
        std::string literal = record.substr(member.value_begin, member.value_end - member.value_begin);
        EXPECT_EQ(json::parse(literal), whole["content"]);
        std::string_view inside(record.data() + member.value_begin + 1, literal.size() - 2);
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{7}, std::size_t{64}, std::size_t{1} << 20}) {
            auto cuts = json_string_cuts(inside, piece);
            ASSERT_FALSE(cuts.empty());
            EXPECT_EQ(cuts.back(), inside.size());
            std::string joined;
            std::size_t from = 0;
            for (std::size_t cut : cuts) {
                ASSERT_GT(cut, from);
                // Each piece alone is a JSON string: no escape or UTF-8 sequence is cut.
                auto part = json::parse("\"" + std::string(inside.substr(from, cut - from)) + "\"", nullptr, false);
                ASSERT_FALSE(part.is_discarded()) << "cut at " << from << ".." << cut << " in pieces of " << piece;
                joined += inside.substr(from, cut - from);
                from = cut;
            }
            EXPECT_EQ(json::parse("\"" + joined + "\""), whole["content"]);
        }
    }
    EXPECT_TRUE(json_long_string_members(R"({"a":"b"})", 4)->empty());
    for (std::string_view other : {R"(["a"])", R"("{}")", "12", ""})
        EXPECT_FALSE(json_long_string_members(other, 1)) << other;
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
