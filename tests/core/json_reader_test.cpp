#include "core/json_reader.hpp"
#include "deep_json.hpp"

#include <gtest/gtest.h>

namespace velm::json {
namespace {

// A small record with one field of each missing-key behaviour.
struct Sample {
    std::string name;
    std::uint32_t size = 0;
    std::optional<std::string> note;
    std::vector<std::uint64_t> counts;
};

Result<Sample> read_record(const JsonNode& node, std::type_identity<Sample>) {
    Sample s;
    VELM_TRY(RecordFields("Sample")
                 .required("name", s.name)
                 .or_default("size", s.size, 7u)
                 .optional("note", s.note)
                 .or_default("counts", s.counts, std::vector<std::uint64_t>{})
                 .read(node));
    return s;
}

std::string text_error(std::string_view text) {
    auto r = read_json_text<Sample>(text);
    EXPECT_FALSE(r.has_value()) << text;
    if (r)
        return "";
    EXPECT_EQ(r.error().code, "json");
    return r.error().message;
}

struct ErrorCase {
    const char* text;
    const char* message;
};

TEST(JsonReaderText, RecordErrorsCarryPositions) {
    const ErrorCase cases[] = {
        {R"({"size": 3})", "missing field `name` at line 1 column 11"},
        {"{\n  \"size\": 3\n}", "missing field `name` at line 3 column 1"},
        {R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 20"},
        {R"({"name": 5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
        {R"({"name": null})", "invalid type: null, expected a string at line 1 column 13"},
        {R"({"name": true})", "invalid type: boolean `true`, expected a string at line 1 column 13"},
        {R"({"name": {"x": 1}})", "invalid type: map, expected a string at line 1 column 9"},
        {R"({"name": [1]})", "invalid type: sequence, expected a string at line 1 column 9"},
        {R"({"name": "a", "size": 14.0})", "invalid type: floating point `14.0`, expected u32 at line 1 column 26"},
        {R"({"name": "a", "size": 1e1})", "invalid type: floating point `10.0`, expected u32 at line 1 column 25"},
        {R"({"name": "a", "size": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 24"},
        {R"({"name": "a", "size": -0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 24"},
        {R"({"name": "a", "size": 4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
        {R"({"name": "a", "size": "4"})", "invalid type: string \"4\", expected u32 at line 1 column 25"},
        {R"({"name": "a", "counts": {}})", "invalid type: map, expected a sequence at line 1 column 24"},
        {R"({"name": "a", "counts": [1, -2]})", "invalid value: integer `-2`, expected u64 at line 1 column 30"},
        {R"("abc")", "invalid type: string \"abc\", expected struct Sample at line 1 column 5"},
        {R"(12)", "invalid type: integer `12`, expected struct Sample at line 1 column 2"},
        {R"([])", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
        {R"(["a", 1])", "invalid length 2, expected struct Sample with 4 elements at line 1 column 8"},
        {R"(["a", 1, null, [], 5])", "trailing characters at line 1 column 20"},
        {R"({"name": "a"} x)", "trailing characters at line 1 column 15"},
        {R"({"name": "a",})", "trailing comma at line 1 column 14"},
        {"[\"a\", 1,\n ]", "trailing comma at line 2 column 2"},
        {R"({"name": "a\"b\\c\n\u0001"  , "size": "x"})",
         "invalid type: string \"x\", expected u32 at line 1 column 41"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_error(c.text), c.message) << c.text;
}

TEST(JsonReaderText, SyntaxErrorsEndWithPosition) {
    for (const char* text : {"{\"name\": }", "{\"name\": \"a\"", "", "[1 2]", "{\"name\": \"\xff\"}"}) {
        std::string message = text_error(text);
        EXPECT_NE(message.find(" at line "), std::string::npos) << message;
        EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
        EXPECT_EQ(message.find("parse error at"), std::string::npos) << message;
    }
    EXPECT_EQ(text_error("{\"name\": }"),
              "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 1 column 10");
}

TEST(JsonReaderText, DeepNestingIsRefusedNotCrashed) {
    std::string deep(100000, '[');
    EXPECT_NE(text_error(deep).find("recursion limit exceeded"), std::string::npos);
}

// Both readers of text, the record tree and the plain value, stop at the same depth, for arrays
// and objects alike, and say where the container one too many opens.
TEST(JsonReaderText, EveryReaderStopsAtTheOneDepthLimit) {
    using test::Nest;
    for (Nest kind : {Nest::arrays, Nest::objects}) {
        SCOPED_TRACE(test::nest_name(kind));
        std::string at_limit = test::nested_json(kMaxJsonDepth, kind);
        std::string over = test::nested_json(kMaxJsonDepth + 1, kind);
        std::string far_over = test::nested_json(200000, kind);
        // The bracket that opens container 129 stands on this column.
        std::size_t column = kind == Nest::arrays ? kMaxJsonDepth + 1 : kMaxJsonDepth * 5 + 1;
        std::string refused = "recursion limit exceeded at line 1 column " + std::to_string(column);

        EXPECT_TRUE(parse_json_text(at_limit));
        auto value = parse_json_value(at_limit);
        ASSERT_TRUE(value) << value.error().message;
        EXPECT_EQ(value->dump(), at_limit);
        EXPECT_TRUE(parse_json_value<nlohmann::ordered_json>(at_limit));
        EXPECT_TRUE(node_from_value(*value));

        for (const std::string* text : {&over, &far_over}) {
            auto tree = parse_json_text(*text);
            ASSERT_FALSE(tree);
            EXPECT_EQ(tree.error().message, refused);
            auto plain = parse_json_value(*text);
            ASSERT_FALSE(plain);
            EXPECT_EQ(plain.error(), new_app_error("json", refused));
            auto ordered = parse_json_value<nlohmann::ordered_json>(*text);
            ASSERT_FALSE(ordered);
            EXPECT_EQ(ordered.error().message, refused);
        }
        // Brackets inside strings are text, and a text on several lines names its line.
        std::string quoted = test::nested_json(kMaxJsonDepth, kind, "\"[[[{{{\\\"[\"");
        EXPECT_TRUE(parse_json_value(quoted)) << quoted;
        auto below = parse_json_value("\n\n  " + over);
        ASSERT_FALSE(below);
        EXPECT_EQ(below.error().message, "recursion limit exceeded at line 3 column " + std::to_string(column + 2));
    }
    // A tree built elsewhere is held to the same limit when it is read as a record.
    nlohmann::json deep = nlohmann::json::array();
    for (std::size_t i = 1; i < kMaxJsonDepth + 1; ++i)
        deep = nlohmann::json::array({std::move(deep)});
    auto node = node_from_value(deep);
    ASSERT_FALSE(node);
    EXPECT_EQ(node.error().message, "recursion limit exceeded");
}

TEST(JsonReaderText, PlainValuesReadAsTheLibraryReadsThem) {
    auto value = parse_json_value(" \xEF\xBB\xBF{\"b\": [1, -2, 2.5, \"\\u00e9\"], \"a\": null} ");
    EXPECT_FALSE(value) << "a mark of the byte order is only read at the start";
    value = parse_json_value("\xEF\xBB\xBF{\"b\": [1, -2, 2.5, \"\\u00e9\"], \"a\": null} ");
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(*value, nlohmann::json::parse(R"({"a":null,"b":[1,-2,2.5,"é"]})"));
    auto ordered = parse_json_value<nlohmann::ordered_json>(R"({"b":1,"a":2})");
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->dump(), R"({"b":1,"a":2})");
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
        {"{} x", "syntax error while parsing value - invalid literal; last read: '{} x'; expected end of input at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"\"\xff\"", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xFF' at line 1 column 2"},
        {R"("\ud800")", "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"' at line 1 column 8"},
    };
    for (const auto& [text, message] : refused) {
        auto r = parse_json_value(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), new_app_error("json", message)) << text;
    }
}

TEST(JsonReaderText, ReadsObjectAndPositionalForms) {
    auto a = read_json_text<Sample>(R"( {"Name": 1, "extra": {"deep": [1, {"x": null}]}, "name": "n", "note": null} )");
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->name, "n");
    EXPECT_EQ(a->size, 7u);
    EXPECT_FALSE(a->note);

    auto b = read_json_text<Sample>(R"(["n", 3, "x", [1, 18446744073709551615]])");
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(b->size, 3u);
    EXPECT_EQ(b->note, "x");
    EXPECT_EQ(b->counts, (std::vector<std::uint64_t>{1, 18446744073709551615ull}));
}

TEST(JsonReaderValue, SortedKeysLastDuplicateNoPositions) {
    // Parsed by nlohmann, the last of two equal keys wins and the members come in key order.
    auto value = nlohmann::json::parse(R"({"size": "x", "name": 1, "name": "b"})");
    auto r = read_json_value<Sample>(value);
    ASSERT_FALSE(r);
    // "name" sorts before "size", and holds "b": the size is what fails, without a position.
    EXPECT_EQ(r.error().message, "invalid type: string \"x\", expected u32");

    auto many = read_json_value<Sample>(nlohmann::json::parse(R"(["a", 1, null, [], 5])"));
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().message, "invalid length 5, expected fewer elements in array");

    auto missing = read_json_value<Sample>(nlohmann::json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `name`");
}

TEST(JsonReaderValue, TypedReadersForArguments) {
    using nlohmann::json;
    EXPECT_EQ(read_json_value<std::string>(json(5)).error().message, "invalid type: integer `5`, expected a string");
    EXPECT_EQ(read_json_value<std::uint64_t>(json(-1)).error().message,
              "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(read_json_value<bool>(json("yes")).error().message,
              "invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(read_json_value<double>(json::array()).error().message, "invalid type: sequence, expected f64");
    EXPECT_EQ(read_json_value<std::vector<std::string>>(json(nullptr)).error().message,
              "invalid type: null, expected a sequence");
    EXPECT_EQ(*read_json_value<double>(json(3)), 3.0);
    EXPECT_EQ(*read_json_value<std::optional<std::string>>(json(nullptr)), std::nullopt);
    EXPECT_EQ(*read_json_value<std::uint32_t>(json(4294967295u)), 4294967295u);
    EXPECT_EQ(*read_json_value<std::vector<std::uint8_t>>(json::array({0, 255})), (std::vector<std::uint8_t>{0, 255}));
    EXPECT_EQ(read_json_value<std::vector<std::uint8_t>>(json::array({256})).error().message,
              "invalid value: integer `256`, expected u8");
    EXPECT_EQ(*read_json_value<std::int32_t>(json(-2147483648LL)), -2147483648);
    EXPECT_EQ(read_json_value<std::int32_t>(json(2147483648LL)).error().message,
              "invalid value: integer `2147483648`, expected i32");
    EXPECT_EQ(read_json_value<std::int64_t>(json(1.5)).error().message,
              "invalid type: floating point `1.5`, expected i64");
}

TEST(JsonReaderDescribe, FoundValues) {
    using nlohmann::json;
    const std::pair<json, const char*> cases[] = {
        {json(nullptr), "null"},
        {json(true), "boolean `true`"},
        {json(false), "boolean `false`"},
        {json(5), "integer `5`"},
        {json(-5), "integer `-5`"},
        {json(14.0), "floating point `14.0`"},
        {json(0.25), "floating point `0.25`"},
        {json(1e20), "floating point `100000000000000000000.0`"},
        {json(1e-7), "floating point `0.0000001`"},
        {json("a\"b\\c\nd\te\x01"), R"(string "a\"b\\c\nd\te\u{1}")"},
        {json("中文"), "string \"中文\""},
        {json::object(), "map"},
        {json::array(), "sequence"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(describe_value(value), text) << value.dump();
}

} // namespace
} // namespace velm::json

namespace velm::json {
namespace {
TEST(JsonReaderValue, OrderedValuesAreReadInKeyOrder) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["size"] = "x";
    value["name"] = 1;
    auto node = node_from_value(value);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->members.front().key, "name");
}
} // namespace
} // namespace velm::json
