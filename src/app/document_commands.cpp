#include "app/document_commands.hpp"

#include "app/runtime.hpp"
#include "core/data_dir_gate.hpp"
#include "core/paths.hpp"
#include "documents/document_files.hpp"
#include "documents/legacy_doc.hpp"
#include "documents/pdf_print.hpp"
#include "app/note_commands.hpp"
#include "notes/imported_notes.hpp"
#include "notes/list_changes.hpp"

#include <future>
#include <string>

namespace velm::app {

using json = shell::AnswerValue;

namespace {

// A byte list as the pages read it: an array of numbers 0 to 255, written as text at once.
std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 4 + 2);
    out.push_back('[');
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0)
            out.push_back(',');
        unsigned v = bytes[i];
        int n = 0;
        if (v >= 100)
            digits[n++] = static_cast<char>('0' + v / 100);
        if (v >= 10)
            digits[n++] = static_cast<char>('0' + (v / 10) % 10);
        digits[n++] = static_cast<char>('0' + v % 10);
        out.append(digits, static_cast<std::size_t>(n));
    }
    out.push_back(']');
    return out;
}

// {name, bytes} written as text; a page that asks for "answerAs": "bytes" gets the bytes alone,
// as a response body on the large-payload path (it knows the name it asked for).
LargeReply document_file_answer(const shell::CommandCall& call, documents::DocumentFile file) {
    auto answer_as = arg_optional_text(call, "answerAs");
    if (answer_as && *answer_as == std::optional<std::string>("bytes"))
        return shell::Bytes(std::move(file.bytes));
    std::string text = "{\"name\":" + json_string_text(file.name).text + ",\"bytes\":";
    text += bytes_text(file.bytes);
    text += "}";
    return JsonText{std::move(text)};
}

// Runs blocking work and waits; a task that never completes (dropped at shutdown, or ended by a
// fault) fails with the command's own code and the runtime's description.
template <typename F> std::invoke_result_t<F> blocking(std::string_view failure_code, F work) {
    try {
        return run_blocking(std::move(work));
    } catch (const std::exception& e) {
        return std::unexpected(new_app_error(failure_code, e.what()));
    } catch (...) {
        return std::unexpected(new_app_error(failure_code, "blocking task failed"));
    }
}

std::expected<std::vector<std::uint8_t>, std::string> read_image_bytes(const nlohmann::json& value) {
    if (!value.is_array())
        return std::unexpected(invalid_type_reason(value, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        bool ok = item.is_number_unsigned() ? item.get<std::uint64_t>() <= 255
                  : item.is_number_integer() ? item.get<std::int64_t>() >= 0 && item.get<std::int64_t>() <= 255
                                             : false;
        if (!ok)
            return std::unexpected(item.is_number_integer()
                                       ? "invalid value: " + describe_json_value(item) + ", expected u8"
                                       : invalid_type_reason(item, "u8"));
        out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
    }
    return out;
}

std::expected<std::string, std::string> read_image_text(const nlohmann::json& value) {
    if (!value.is_string())
        return std::unexpected(invalid_type_reason(value, "a string"));
    return value.get<std::string>();
}

LargeReply document_read_file(shell::CommandCall& call) {
    auto path = VELM_TRY(arg_text(call, "path"));
    auto file = VELM_TRY(blocking("documentReadFailed", [&] { return documents::read_document_for_page(path); }));
    return document_file_answer(call, std::move(file));
}

Reply document_write_file(shell::CommandCall& call) {
    auto path = VELM_TRY(arg_text(call, "path"));
    auto bytes = VELM_TRY(take_arg_bytes(call, "bytes"));
    VELM_TRY(blocking("documentWriteFailed", [&] { return documents::write_document_for_page(path, bytes); }));
    return json(nullptr);
}

LargeReply document_read_attachment(shell::CommandCall& call) {
    auto note_id = VELM_TRY(arg_text(call, "noteId"));
    auto relative = VELM_TRY(arg_text(call, "relativePath"));
    auto file = VELM_TRY(blocking("documentReadFailed", [&]() -> Result<documents::DocumentFile> {
        if (!documents::parses_as_uuid(note_id))
            return fail("unsafePath", "便签标识无效");
        return with_data_dir(
            [&](const AppPaths& paths) { return documents::read_note_attachment(paths, note_id, relative); });
    }));
    return document_file_answer(call, std::move(file));
}

LargeReply document_convert_legacy_doc(shell::CommandCall& call) {
    auto bytes = VELM_TRY(take_arg_bytes(call, "bytes"));
    auto name = VELM_TRY(arg_text(call, "name"));
    auto docx = VELM_TRY(blocking("documentConversionFailed", [&] {
        return documents::convert_legacy_doc(name, bytes, documents::default_converter_options());
    }));
    return shell::Bytes(std::move(docx));
}

// The images of an import. On the large-payload path an element may leave out its bytes, which
// then travel beside the JSON as the member "images/<index>" and are read straight into bytes.
ArgResult<std::vector<notes::DocumentImage>> take_document_images(shell::CommandCall& call) {
    std::vector<bool> detached;
    auto images = VELM_TRY(arg_record<std::vector<notes::DocumentImage>>(
        call, "images", [&detached](const nlohmann::json& value) -> std::expected<std::vector<notes::DocumentImage>, std::string> {
            if (!value.is_array())
                return std::unexpected(invalid_type_reason(value, "a sequence"));
            std::vector<notes::DocumentImage> out;
            out.reserve(value.size());
            for (const auto& item : value) {
                bool bytes_beside = item.is_object() && !item.contains("bytes");
                detached.push_back(bytes_beside);
                if (bytes_beside) {
                    auto with_empty = item;
                    with_empty["bytes"] = nlohmann::json::array();
                    out.push_back(VELM_TRY(read_document_image(with_empty)));
                } else {
                    out.push_back(VELM_TRY(read_document_image(item)));
                }
            }
            return out;
        }));
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (!detached[i])
            continue;
        std::string key = "images/" + std::to_string(i);
        if (!call.byte_args.contains(key) && detail::find_member(call, key).value_or(nullptr) == nullptr)
            return std::unexpected(detail::invalid_arg(call, "images", "missing field `bytes`"));
        images[i].bytes = VELM_TRY(take_arg_bytes(call, key));
    }
    return images;
}

LargeReply document_import_note(shell::CommandCall& call) {
    auto title = VELM_TRY(arg_text(call, "title"));
    auto content = VELM_TRY(arg_text(call, "content"));
    auto category = VELM_TRY(arg_text(call, "category"));
    auto images = VELM_TRY(take_document_images(call));
    // The change goes out described, as a note made any other way, so that the pages put the
    // new entry in the list they hold instead of reading the whole list after every import.
    std::optional<notes::ListChange> change;
    auto note = VELM_TRY(blocking("documentImportFailed", [&]() -> Result<Note> {
        return with_data_dir([&](const AppPaths& paths) -> Result<Note> {
            auto base = notes::ListChangeBase::take(paths);
            auto made = VELM_TRY(notes::insert_imported_note(paths, SaveNoteRequest{title, content, category}, images));
            change = base.entry_changed(paths, made.id, notes::EntryChangeKind::created);
            return made;
        });
    }));
    if (call.app)
        (void)call.app->emit("notes-changed", list_change_json(change));
    return json_text(json(note_to_value(note)));
}

Reply document_export_pdf(shell::CommandCall& call) {
    auto path = VELM_TRY(arg_text(call, "path"));
    auto html = VELM_TRY(arg_text(call, "html"));
    // A bad target is refused before anything of the print window is asked for.
    static constexpr std::string_view kPdf[] = {"pdf"};
    VELM_TRY(documents::validate_export_path(path, kPdf));
    auto app = call.app;
    if (!app)
        return std::unexpected(Rejection(new_app_error("documentExportFailed", "the application is not running")));
    documents::MainThreadRunner on_main = [app](std::function<void()> work) {
        app->post([work = std::move(work)](shell::Application&) { work(); });
    };
    documents::BlockingWriter writer = [](std::string_view text) {
        return blocking("documentExportFailed", [text] { return documents::write_print_document(text); });
    };
    VELM_TRY(documents::export_pdf(on_main, writer, path, html));
    return json(nullptr);
}

} // namespace

std::expected<notes::DocumentImage, std::string> read_document_image(const nlohmann::json& value) {
    notes::DocumentImage image;
    if (value.is_array()) {
        if (value.size() != 3)
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected struct DocumentImage with 3 elements");
        image.key = VELM_TRY(read_image_text(value[0]));
        image.bytes = VELM_TRY(read_image_bytes(value[1]));
        image.extension = VELM_TRY(read_image_text(value[2]));
        return image;
    }
    if (!value.is_object())
        return std::unexpected(invalid_type_reason(value, "struct DocumentImage"));
    auto field = [&](const char* name) -> std::expected<const nlohmann::json*, std::string> {
        auto it = value.find(name);
        if (it == value.end())
            return std::unexpected(std::string("missing field `") + name + "`");
        return &*it;
    };
    image.key = VELM_TRY(read_image_text(*VELM_TRY(field("key"))));
    image.bytes = VELM_TRY(read_image_bytes(*VELM_TRY(field("bytes"))));
    image.extension = VELM_TRY(read_image_text(*VELM_TRY(field("extension"))));
    return image;
}

std::vector<CommandEntry> document_commands() {
    return {
        async_large_command("document_read_file", document_read_file),
        async_command("document_write_file", document_write_file),
        async_large_command("document_convert_legacy_doc", document_convert_legacy_doc),
        async_large_command("document_import_note", document_import_note),
        async_large_command("document_read_attachment", document_read_attachment),
        async_command("document_export_pdf", document_export_pdf),
    };
}

} // namespace velm::app
