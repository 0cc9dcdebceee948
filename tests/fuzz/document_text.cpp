// Text that comes into the library from outside files and documents: an outside text file's bytes
// are taken whole and only when they are valid UTF-8 (checked here against a decoder of our own), a
// Markdown import takes its title from the first line, and an imported document's text and
// pictures become a note whose picture references point at files of its own. An import is refused
// before the store is touched.
// The input is "file bytes \0 title \0 picture key \0 picture key ...".

#include "core/note_index.hpp"
#include "core/paths.hpp"
#include "core/unicode_text.hpp"
#include "fuzz_support.hpp"
#include "notes/external_files.hpp"
#include "notes/imported_notes.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool strict_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t n;
        char32_t c;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 1, c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2, c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3, c = b & 0x07;
        } else {
            return false;
        }
        if (i + n >= text.size())
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (cont & 0x3F);
        }
        if ((n == 2 && c < 0x800) || (n == 3 && c < 0x10000) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto nul = text.find('\0', start);
        parts.push_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
        if (nul == std::string_view::npos)
            return parts;
        start = nul + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace velm;
    auto parts = split(fuzz::as_text(data, size));
    std::string_view bytes = parts[0];
    const fs::path outside = "/home/user/outside/Weekly plan.md";

    // The outside file's bytes, taken as the editor's reader takes them.
    auto read = utf8_file_text(std::string(bytes));
    VELM_FUZZ_CHECK(read.has_value() == strict_utf8(bytes));
    VELM_FUZZ_CHECK(is_valid_utf8(bytes) == strict_utf8(bytes));
    if (read)
        VELM_FUZZ_CHECK(*read == bytes); // every byte kept, a byte-order mark included
    else
        VELM_FUZZ_CHECK(read.error().code == "io" && read.error().message == "stream did not contain valid UTF-8");

    // Its title as a Markdown import takes it.
    std::string text = read ? *read : utf8_lossy(bytes);
    std::string title = notes::markdown_import_title(text, outside);
    VELM_FUZZ_CHECK(!title.empty() && is_valid_utf8(title));
    VELM_FUZZ_CHECK(trim_white_space(title) == title);
    VELM_FUZZ_CHECK(title.find('\n') == std::string::npos);

    // The same text as an imported document with pictures, as the store composes the note.
    std::vector<notes::DocumentImage> images;
    for (std::size_t i = 2; i < parts.size() && i < 8; ++i) {
        std::string key(parts[i]);
        images.push_back({key, std::vector<std::uint8_t>(key.begin(), key.end()), i % 2 ? "png" : "svg"});
        if (images.back().bytes.empty())
            images.back().bytes.push_back(0x89);
    }
    std::string doc_title = parts.size() > 1 ? utf8_lossy(parts[1]) : title;
    SaveNoteRequest request{doc_title, text, ""};
    if (auto checked = notes::check_imported_note(request, images); !checked) {
        VELM_FUZZ_CHECK(checked.error().code == "documentTooLarge" ||
                        !notes::validate_document_images(images).has_value());
        return 0;
    }
    const std::string id = "0b6a8f3e-5d1c-4f0a-9e2b-7c4d1a2b3c4d";
    auto note = notes::compose_imported_note(id, text, images);
    // Each picture has a file of its own, named for the note's folder.
    VELM_FUZZ_CHECK(note.files.size() == images.size());
    std::set<std::string> names;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto& file = note.files[i];
        VELM_FUZZ_CHECK(file.bytes == &images[i].bytes);
        VELM_FUZZ_CHECK(file.file_name.ends_with("." + images[i].extension));
        VELM_FUZZ_CHECK(file.file_name.find('/') == std::string::npos && file.file_name.find("..") == std::string::npos);
        VELM_FUZZ_CHECK(names.insert(file.file_name).second);
    }
    // No reference to a picture is left that another rewrite would still change, and without
    // pictures the text is stored as it came.
    std::map<std::string, std::string, std::less<>> again;
    for (const auto& image : images)
        again.emplace(image.key, "changed");
    VELM_FUZZ_CHECK(notes::rewrite_document_image_refs(note.content, again) == note.content);
    if (images.empty())
        VELM_FUZZ_CHECK(note.content == text);
    return 0;
}
