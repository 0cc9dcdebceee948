#include "mcp/operations.hpp"

#include "core/unicode_text.hpp"
#include "notes/categories.hpp"
#include "notes/note_operations.hpp"
#include "notes/note_order.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <memory>

namespace velm::mcp {

using nlohmann::json;

namespace {

struct ToolShape {
    std::string_view name;
    std::vector<std::string_view> allowed; // ascending byte order
};

const std::array<ToolShape, 6>& tool_shapes() {
    static const std::array<ToolShape, 6> shapes{{
        {"list_notes", {"category", "limit", "offset", "query"}},
        {"get_note", {"noteId"}},
        {"create_note", {"category", "content", "title"}},
        {"list_categories", {}},
        {"create_category", {"name"}},
        {"open_note", {"noteId"}},
    }};
    return shapes;
}

json string_schema() { return json{{"type", "string"}}; }

// Lower-casing leaves caseless text alone; ASCII and the CJK block are by far the most common
// note text, so they skip the full case mapping.
bool lowers_as_ascii(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // U+3000..U+9FFF: CJK punctuation, kana, ideographs; E3 80 80 .. E9 BF BF.
        if (c >= 0xE3 && c <= 0xE9 && i + 2 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80 &&
            !(c == 0xE3 && static_cast<unsigned char>(text[i + 1]) < 0x80)) {
            i += 3;
            continue;
        }
        return false;
    }
    return true;
}

UCaseMap* root_case_map() {
    thread_local std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* raw = ucasemap_open("", 0, &status); // "" is ICU's root locale
        return std::unique_ptr<UCaseMap, void (*)(UCaseMap*)>(U_SUCCESS(status) ? raw : nullptr, &ucasemap_close);
    }();
    return map.get();
}

bool contains_lowered(std::string_view field, std::string_view query) {
    if (lowers_as_ascii(field)) {
        auto it = std::search(field.begin(), field.end(), query.begin(), query.end(), [](char h, char q) {
            return (h >= 'A' && h <= 'Z' ? static_cast<char>(h + 32) : h) == q;
        });
        return it != field.end();
    }
    return unicode_lower(field).find(query) != std::string::npos;
}

} // namespace

json tool_definition(std::string_view name, std::string_view description, json properties,
                     std::vector<std::string> required, bool read_only, bool idempotent) {
    json schema = json::object();
    schema["type"] = "object";
    schema["properties"] = properties.is_null() ? json::object() : std::move(properties);
    schema["required"] = json::array();
    for (auto& key : required)
        schema["required"].push_back(std::move(key));
    schema["additionalProperties"] = false;
    json annotations = {{"readOnlyHint", read_only},
                        {"destructiveHint", false},
                        {"idempotentHint", idempotent},
                        {"openWorldHint", false}};
    return json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)},
                {"annotations", std::move(annotations)}};
}

std::vector<json> mcp_tool_definitions() {
    std::vector<json> tools;
    tools.push_back(tool_definition(
        "list_notes", "列举已保存便签。query 仅搜索标题、预览及文件名，不搜索完整正文；category 精确筛选，空串为未分类。",
        json{{"query", {{"type", "string"}, {"maxLength", 200}}},
             {"category", string_schema()},
             {"offset", {{"type", "integer"}, {"minimum", 0}, {"default", 0}}},
             {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 100}, {"default", 50}}}},
        {}, true, true));
    tools.push_back(tool_definition("get_note", "按 noteId 读取已保存正文（最多 512 KiB UTF-8），无法读取窗口中尚未保存的编辑内容。",
                                    json{{"noteId", string_schema()}}, {"noteId"}, true, true));
    tools.push_back(tool_definition(
        "create_note",
        "新建独立便签，不覆盖现有便签。category 须已存在，默认未分类；正文最多 512 KiB UTF-8。结果未知时先列举和读取核对，不自动重试新建。",
        json{{"title", {{"type", "string"}, {"maxLength", 2000}}},
             {"content", {{"type", "string"}, {"description", "原样 Markdown，最多 512 KiB UTF-8"}}},
             {"category", {{"type", "string"}, {"default", ""}}}},
        {"title", "content"}, false, false));
    tools.push_back(tool_definition("list_categories", "列举现有单层分类。未分类使用空串，不是分类目录。", json::object(), {},
                                    true, true));
    tools.push_back(tool_definition("create_category", "创建单层分类；同名已有分类直接复用，返回实际名称。",
                                    json{{"name", string_schema()}}, {"name"}, false, true));
    tools.push_back(tool_definition("open_note", "按 noteId 打开现有便签浮窗。先确认便签存在，不创建便签或写入正文。",
                                    json{{"noteId", string_schema()}}, {"noteId"}, false, true));
    return tools;
}

AppError invalid_input_error(std::string_view field, std::string_view message) {
    return with_detail(new_app_error("invalidInput", message), "field", field);
}

AppError mark_outcome_unknown(AppError error) {
    if (error.code == "io" || error.code == "json")
        return with_detail(std::move(error), "outcome", "unknown");
    return error;
}

AppError category_not_confirmed_error(std::string_view name) {
    auto error = new_app_error("categoryNotFound", "创建后未能确认分类");
    error = with_detail(std::move(error), "category", trim_white_space(name));
    return with_detail(std::move(error), "outcome", "unknown");
}

Result<std::string> required_string_arg(const json& arguments, std::string_view key) {
    auto it = arguments.find(key);
    if (it == arguments.end())
        return fail(invalid_input_error(key, "缺少必填参数"));
    if (!it->is_string())
        return fail(invalid_input_error(key, "参数必须为字符串"));
    return it->get<std::string>();
}

Result<std::optional<std::string>> optional_category_arg(const json& arguments) {
    auto it = arguments.find("category");
    if (it == arguments.end())
        return std::optional<std::string>();
    if (!it->is_string())
        return fail(invalid_input_error("category", "参数必须为字符串"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<std::uint64_t>> optional_uint_arg(const json& arguments, std::string_view key) {
    auto it = arguments.find(key);
    if (it == arguments.end())
        return std::optional<std::uint64_t>();
    // The parser keeps integers written without a fraction or exponent as integers; 5.0 is a float.
    if (it->is_number_unsigned())
        return std::optional<std::uint64_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(it->get<std::int64_t>()));
    return fail(invalid_input_error(key, "参数必须为非负整数"));
}

Result<> check_max_chars(std::string_view text, std::string_view key, std::size_t max) {
    if (utf8_scalar_count(text) > max)
        return fail(invalid_input_error(key, "参数超出长度限制"));
    return {};
}

std::optional<std::string> find_category_ignore_case(const std::vector<std::string>& categories, std::string_view name) {
    std::string_view wanted = trim_white_space(name);
    for (const auto& category : categories)
        if (category == wanted)
            return category;
    std::string folded = ascii_lower(wanted);
    for (const auto& category : categories)
        if (category.size() == wanted.size() && ascii_lower(category) == folded)
            return category;
    return std::nullopt;
}

std::string unicode_lower(std::string_view text) {
    std::string source = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    if (lowers_as_ascii(source))
        return ascii_lower(source);
    UCaseMap* map = root_case_map();
    if (map == nullptr)
        return ascii_lower(source);
    std::string out(source.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), source.data(),
                                              static_cast<int32_t>(source.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status))
            return ascii_lower(source);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return ascii_lower(source);
}

bool note_matches_filter(const NoteMetadata& metadata, const std::optional<std::string>& category,
                         std::string_view query) {
    if (category && metadata.category != *category)
        return false;
    if (query.empty())
        return true;
    return contains_lowered(metadata.title, query) || contains_lowered(metadata.preview, query) ||
           contains_lowered(metadata.file_name, query);
}

namespace {

Result<McpToolOutcome> list_notes(const AppPaths& paths, const json& args) {
    std::string query;
    if (auto it = args.find("query"); it != args.end()) {
        if (!it->is_string())
            return fail(invalid_input_error("query", "参数必须为字符串"));
        query = it->get<std::string>();
    }
    VELM_TRY(check_max_chars(query, "query", k_max_query_chars));
    std::string prepared = unicode_lower(trim_white_space(query));
    auto category = VELM_TRY(optional_category_arg(args));
    auto offset = VELM_TRY(optional_uint_arg(args, "offset")).value_or(0);
    auto limit = VELM_TRY(optional_uint_arg(args, "limit")).value_or(k_default_limit);
    if (limit == 0 || limit > k_max_limit)
        return fail(invalid_input_error("limit", "limit 必须为 1 到 100 的整数"));

    // The kept list, without a copy of its entries: only the page is written out.
    auto list = VELM_TRY(notes::read_ordered_notes(paths));
    json page = json::array();
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const NoteMetadata& entry = list[i];
        if (!note_matches_filter(entry, category, prepared))
            continue;
        if (total >= offset && total - offset < limit)
            page.push_back(json(note_metadata_to_value(entry)));
        ++total;
    }
    return PlainOutcome{json{{"notes", std::move(page)}, {"total", total}, {"offset", offset}, {"limit", limit}}};
}

Result<McpToolOutcome> get_note(const AppPaths& paths, const json& args) {
    auto id = VELM_TRY(required_string_arg(args, "noteId"));
    auto too_large = [&] {
        return fail(with_detail(new_app_error("mcpNoteTooLarge", "便签正文超过 MCP 读取上限 512 KiB UTF-8，可打开浮窗查看"),
                                "noteId", std::string(id)));
    };
    auto read = notes::read_note(paths, id);
    // A file too large to open at all is over this limit too, and is refused unread.
    if (!read && read.error().code == "noteTooLarge")
        return too_large();
    auto note = VELM_TRY(std::move(read));
    if (note.content.size() > k_max_content_bytes)
        return too_large();
    return PlainOutcome{json{{"note", json(note_to_value(note))}}};
}

Result<McpToolOutcome> create_note(const AppPaths& paths, const json& args) {
    auto title = VELM_TRY(required_string_arg(args, "title"));
    VELM_TRY(check_max_chars(title, "title", k_max_title_chars));
    auto content = VELM_TRY(required_string_arg(args, "content"));
    if (content.size() > k_max_content_bytes)
        return fail(invalid_input_error("content", "正文最多 512 KiB UTF-8"));
    auto category = VELM_TRY(optional_category_arg(args)).value_or("");
    auto note = notes::insert_note(paths, SaveNoteRequest{std::move(title), std::move(content), std::move(category)});
    if (!note)
        return fail(mark_outcome_unknown(std::move(note).error()));
    return NotesChangedOutcome{json{{"note", json(note_to_value(*note))}}};
}

Result<McpToolOutcome> list_categories(const AppPaths& paths) {
    auto names = VELM_TRY(notes::read_category_list(paths));
    return PlainOutcome{json{{"categories", names}}};
}

Result<McpToolOutcome> create_category(const AppPaths& paths, const json& args) {
    auto name = VELM_TRY(required_string_arg(args, "name"));
    if (auto created = notes::insert_category(paths, name); !created)
        return fail(mark_outcome_unknown(std::move(created).error()));
    auto names = notes::read_category_list(paths);
    if (!names)
        return fail(mark_outcome_unknown(std::move(names).error()));
    auto found = find_category_ignore_case(*names, name);
    if (!found)
        return fail(category_not_confirmed_error(name));
    return NotesChangedOutcome{json{{"name", *found}}};
}

Result<McpToolOutcome> open_note(const AppPaths& paths, const json& args) {
    auto id = VELM_TRY(required_string_arg(args, "noteId"));
    auto note = VELM_TRY(notes::read_note(paths, id));
    return OpenNoteWindowOutcome{note.id};
}

} // namespace

Result<McpToolOutcome> run_mcp_tool(const AppPaths& paths, std::string_view name, const json& arguments) {
    const auto& shapes = tool_shapes();
    auto tool = std::find_if(shapes.begin(), shapes.end(), [&](const ToolShape& s) { return s.name == name; });
    if (tool == shapes.end())
        return fail(with_detail(new_app_error("mcpToolNotFound", "MCP 工具不存在"), "tool", name));
    if (!arguments.is_object())
        return fail(invalid_input_error("arguments", "工具参数必须为对象"));
    // A sorted json object walks its keys in ascending byte order.
    for (const auto& [key, value] : arguments.items()) {
        if (std::find(tool->allowed.begin(), tool->allowed.end(), key) == tool->allowed.end())
            return fail(invalid_input_error(key, "工具参数包含未知字段"));
    }
    if (name == "list_notes")
        return list_notes(paths, arguments);
    if (name == "get_note")
        return get_note(paths, arguments);
    if (name == "create_note")
        return create_note(paths, arguments);
    if (name == "list_categories")
        return list_categories(paths);
    if (name == "create_category")
        return create_category(paths, arguments);
    return open_note(paths, arguments);
}

} // namespace velm::mcp
