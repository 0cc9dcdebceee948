#include "notes/note_rules.hpp"

#include "core/unicode_text.hpp"

#include <cstdio>

namespace velm::notes {

namespace fs = std::filesystem;

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_reserved_path_char(char32_t c) {
    switch (c) {
    case '/':
    case '\\':
    case ':':
    case '<':
    case '>':
    case '"':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

namespace {

void append_utf8(std::string& out, std::string_view text, std::size_t from, std::size_t to) {
    out.append(text.substr(from, to - from));
}

} // namespace

std::uint64_t count_words(std::string_view text) {
    std::uint64_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size())
        if (!is_unicode_white_space(decode_utf8(text, pos)))
            ++count;
    return count;
}

std::string note_preview(std::string_view text) {
    constexpr std::size_t kPreviewChars = 80;
    std::string out;
    std::size_t chars = 0;
    bool pending_space = false;
    std::size_t pos = 0;
    while (pos < text.size() && chars < kPreviewChars) {
        std::size_t start = pos;
        char32_t c = decode_utf8(text, pos);
        if (is_unicode_white_space(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out.push_back(' ');
            ++chars;
            pending_space = false;
            if (chars >= kPreviewChars)
                break;
        }
        append_utf8(out, text, start, pos);
        ++chars;
    }
    return out;
}

fs::path note_file_path(const fs::path& data_dir, std::string_view file_name, std::string_view category) {
    fs::path path = data_dir / "notes";
    if (!category.empty())
        path /= fs::path(std::string(category));
    return path / fs::path(std::string(file_name));
}

fs::path note_images_dir(const fs::path& data_dir, std::string_view note_id) {
    return data_dir / "images" / fs::path(std::string(note_id));
}

std::string title_slug(std::string_view title) {
    constexpr std::size_t kSlugChars = 48;
    std::string_view trimmed = trim_white_space(title);
    std::string slug;
    std::size_t chars = 0;
    bool last_from_separator = false;
    std::size_t pos = 0;
    while (pos < trimmed.size()) {
        std::size_t start = pos;
        char32_t c = decode_utf8(trimmed, pos);
        if (is_unicode_white_space(c) || is_control(c) || is_reserved_path_char(c)) {
            if (!slug.empty() && !last_from_separator) {
                slug.push_back('_');
                ++chars;
                last_from_separator = true;
            }
            continue;
        }
        append_utf8(slug, trimmed, start, pos);
        ++chars;
        last_from_separator = false;
        if (chars >= kSlugChars)
            break;
    }
    std::size_t first = slug.find_first_not_of('_');
    if (first == std::string::npos)
        return {};
    return slug.substr(first, slug.find_last_not_of('_') - first + 1);
}

std::string note_file_name(std::string_view id, std::string_view title) {
    std::string slug = title_slug(title);
    std::string name(id);
    if (!slug.empty())
        name.append("_").append(slug);
    name.append(".md");
    return name;
}

std::string replaced_version_file_name(std::string_view title, UiLanguage language, const std::tm& local,
                                       unsigned attempt) {
    std::string slug = title_slug(title);
    // The trash keeps "<name>.trashinfo" beside it and may number the name: the whole stays well
    // within a file name's 255 bytes.
    constexpr std::size_t kSlugBytes = 120;
    if (slug.size() > kSlugBytes) {
        std::size_t cut = kSlugBytes;
        while (cut > 0 && (static_cast<unsigned char>(slug[cut]) & 0xC0) == 0x80)
            --cut;
        slug.resize(cut);
    }
    // Colons are reserved in names on other systems a data folder may travel to.
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d.%02d.%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string when = stamp;
    if (attempt > 1)
        when += " (" + std::to_string(attempt) + ")";
    switch (language) {
    case UiLanguage::English:
        return (slug.empty() ? std::string("Untitled note") : slug) + " (replaced version, " + when + ").md";
    case UiLanguage::TraditionalChinese:
        return (slug.empty() ? std::string("無標題筆記") : slug) + "（被取代的版本 " + when + "）.md";
    case UiLanguage::SimplifiedChinese:
        break;
    }
    return (slug.empty() ? std::string("无标题笔记") : slug) + "（被替换的版本 " + when + "）.md";
}

Result<> validate_note_id(std::string_view id) {
    auto invalid = [] { return fail("unsafePath", "便签编号无效"); };
    if (id.empty() || id.size() > 128)
        return invalid();
    if (trim_white_space(id) != id || id == "." || id == ".." || id.back() == '.')
        return invalid();
    if (!is_valid_utf8(id))
        return invalid();
    std::size_t pos = 0;
    while (pos < id.size()) {
        char32_t c = decode_utf8(id, pos);
        if (is_control(c) || is_reserved_path_char(c))
            return invalid();
    }
    return {};
}

AppError note_not_found(std::string_view id) {
    std::string message = "Note ";
    message.append(id).append(" was not found");
    return with_detail(new_app_error_owned("noteNotFound", std::move(message)), "noteId", id);
}

std::string attachment_link(std::string_view note_id, std::string_view file_name) {
    std::string link = "images/";
    link.append(note_id).append("/").append(file_name);
    return link;
}

} // namespace velm::notes
