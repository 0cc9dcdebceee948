// Text that comes into the library from outside files and documents: an outside text file is read
// whole and only when it is valid UTF-8 (checked here against a decoder of our own), a Markdown
// import takes its title from the first line, and an imported document's text and pictures become
// a note whose picture references point at the stored files. A refused import changes no file.
// The input is "file bytes \0 title \0 picture key \0 picture key ...".

#include "core/note_index.hpp"
#include "core/unicode_text.hpp"
#include "fuzz_support.hpp"
#include "notes/external_files.hpp"
#include "notes/imported_notes.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_operations.hpp"
#include "notes/note_order.hpp"

#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path g_base;
fs::path g_root; // this input's folder
std::size_t g_inputs = 0;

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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_base = velm::fuzz::make_fuzz_root("document-text");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace velm;
    auto parts = split(fuzz::as_text(data, size));
    std::string_view bytes = parts[0];
    // A folder of its own for each input, so nothing the library remembers of one meets the next.
    std::error_code ec;
    fs::remove_all(g_root, ec);
    g_root = g_base / ("input-" + std::to_string(++g_inputs));
    const fs::path outside = g_root / "outside" / "Weekly plan.md";
    fuzz::write_file(outside, bytes);

    // The outside file, read as the editor reads it.
    auto read = notes::read_external_file(outside);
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

    // The same text as an imported document with pictures, into a note store of its own.
    const AppPaths paths{g_root / "config", g_root / "data"};
    fs::create_directories(paths.data_dir / "notes");
    fs::create_directories(paths.config_dir);
    VELM_FUZZ_CHECK(notes::prepare_store(paths).has_value()); // as the running application has it
    std::vector<notes::DocumentImage> images;
    for (std::size_t i = 2; i < parts.size() && i < 8; ++i) {
        std::string key(parts[i]);
        images.push_back({key, std::vector<std::uint8_t>(key.begin(), key.end()), i % 2 ? "png" : "svg"});
        if (images.back().bytes.empty())
            images.back().bytes.push_back(0x89);
    }
    std::string doc_title = parts.size() > 1 ? utf8_lossy(parts[1]) : title;
    auto before = fuzz::snapshot(g_root);
    auto note = notes::insert_imported_note(paths, SaveNoteRequest{doc_title, text, ""}, images);
    if (!note) {
        VELM_FUZZ_CHECK(fuzz::snapshot(g_root) == before);
        return 0;
    }
    VELM_FUZZ_CHECK(notes::validate_document_images(images).has_value());
    auto stored = notes::read_note(paths, note->id);
    VELM_FUZZ_CHECK(stored.has_value());
    VELM_FUZZ_CHECK(stored->content == note->content);
    auto list = notes::read_note_list(paths);
    VELM_FUZZ_CHECK(list.has_value() && list->size() == 1);
    // No reference to a picture is left that another rewrite would still change, and without
    // pictures the text is stored as it came.
    std::map<std::string, std::string, std::less<>> again;
    for (const auto& image : images)
        again.emplace(image.key, "changed");
    VELM_FUZZ_CHECK(notes::rewrite_document_image_refs(note->content, again) == note->content);
    if (images.empty())
        VELM_FUZZ_CHECK(note->content == text);
    // Each picture has a file of its own in the note's folder.
    std::size_t files = 0;
    for (const auto& [path, what] : fuzz::snapshot(paths.data_dir))
        if (path.find(note->id) != std::string::npos && what.starts_with("file:") && !path.ends_with(".md"))
            ++files;
    VELM_FUZZ_CHECK(files == images.size());
    return 0;
}
