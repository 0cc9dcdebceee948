// The child of the crash loops: runs one writer of user data in a loop until it is killed.
//   velm_crash_writer <mode> <config dir> <data dir> <seed>
// Modes: note-moves, categories, capture-notes, imported-notes, settings, data-move, update-state.
// Every text it writes tells a reader whether it is whole (see whole_text), so the parent can
// check any moment it killed.
#include "core/app_config.hpp"
#include "core/data_dir_move.hpp"
#include "core/settings_file.hpp"
#include "notes/notes.hpp"
#include "updater/helper_log.hpp"
#include "updater/helper_run.hpp"
#include "updater/state_file.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;
using velm::AppPaths;

namespace {

std::mt19937_64 g_rng;

std::string whole_text(std::uint64_t version, std::size_t length) {
    static const std::string kPatterns[] = {"abcdefgh", "便签内容", "0123456789", "Zeile\n"};
    const std::string& pattern = kPatterns[version % 4];
    std::string body;
    while (body.size() < length)
        body += pattern;
    body.resize(length);
    return "VERSION " + std::to_string(version) + " LEN " + std::to_string(length) + "\n" + body + "\nEND " +
           std::to_string(version) + "\n";
}

velm::SaveNoteRequest request(std::string category) {
    static const char* kTitles[] = {"Plan", "购物 清单", "notes: draft", "Plan B"};
    return {kTitles[g_rng() % 4], whole_text(g_rng() % 1'000'000'000, 256 + g_rng() % 8192), std::move(category)};
}

[[noreturn]] void fail(const char* what, const velm::AppError& error) {
    std::fprintf(stderr, "%s failed: %s: %s\n", what, error.code.c_str(), error.message.c_str());
    std::exit(1);
}

template <typename T> T need(velm::Result<T> result, const char* what) {
    if (!result)
        fail(what, result.error());
    return std::move(result).value();
}
void need(velm::Result<> result, const char* what) {
    if (!result)
        fail(what, result.error());
}

std::vector<std::string> note_ids(const AppPaths& paths) {
    std::vector<std::string> ids;
    for (const auto& entry : need(velm::notes::read_note_list(paths), "list"))
        ids.push_back(entry.id);
    return ids;
}

// A valid 1x1 RGBA PNG, made here so the writer needs no fixture file.
std::vector<std::uint8_t> tiny_png(std::uint8_t shade) {
    auto be32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    auto chunk = [&](std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        std::size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    };
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> ihdr;
    be32(ihdr, 1);
    be32(ihdr, 1);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    std::uint8_t raw[5] = {0, shade, shade, shade, 255};
    uLongf packed_size = compressBound(sizeof raw);
    std::vector<std::uint8_t> packed(packed_size);
    compress(packed.data(), &packed_size, raw, sizeof raw);
    packed.resize(packed_size);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return png;
}

void note_moves(const AppPaths& paths) {
    static const char* kCategories[] = {"", "Work", "生活"};
    for (const char* name : {"Work", "生活"})
        if (auto made = velm::notes::insert_category(paths, name); !made && made.error().code != "categoryExists")
            fail("category", made.error());
    auto ids = note_ids(paths);
    for (;;) {
        if (ids.size() < 8) {
            ids.push_back(need(velm::notes::insert_note(paths, request(kCategories[g_rng() % 3])), "create").id);
            continue;
        }
        const std::string& id = ids[g_rng() % ids.size()];
        if (g_rng() % 3 == 0) {
            std::optional<std::string> anchor = ids[g_rng() % ids.size()];
            if (*anchor == id)
                anchor.reset();
            auto moved = velm::notes::reposition_note(paths, id, kCategories[g_rng() % 3], anchor,
                                                      g_rng() % 2 ? "before" : "after");
            // An anchor in another category is refused; that is the answer, not a fault.
            if (!moved && moved.error().code != "notePositionInvalid")
                fail("reposition", moved.error());
        } else {
            auto moved = velm::notes::move_note_to_category(paths, id, kCategories[g_rng() % 3]);
            if (!moved)
                fail("move", moved.error());
        }
    }
}

void categories(const AppPaths& paths) {
    static const char* kNames[] = {"Alpha", "Beta", "工作", "Gamma"};
    for (;;) {
        auto existing = need(velm::notes::read_category_list(paths), "categories");
        const char* name = kNames[g_rng() % 4];
        bool present = std::find(existing.begin(), existing.end(), name) != existing.end();
        switch (g_rng() % 4) {
        case 0:
            if (!present)
                need(velm::notes::insert_category(paths, name), "create category");
            break;
        case 1:
            if (present) {
                const char* other = kNames[g_rng() % 4];
                if (std::find(existing.begin(), existing.end(), other) == existing.end())
                    need(velm::notes::rename_category(paths, name, other), "rename category");
            }
            break;
        case 2:
            if (present && g_rng() % 3 == 0)
                need(velm::notes::delete_category(paths, name), "delete category");
            break;
        default:
            if (present)
                need(velm::notes::insert_note(paths, request(name)), "create in category");
        }
    }
}

void capture_notes(const AppPaths& paths) {
    std::vector<std::string> ids;
    for (;;) {
        std::vector<velm::notes::CaptureRegion> regions;
        for (int i = 0, n = static_cast<int>(g_rng() % 3); i < n; ++i)
            regions.push_back({"r" + std::to_string(i + 1), 0, 0, 1, 1, "region " + std::to_string(g_rng())});
        if (ids.size() < 4 || g_rng() % 4 == 0) {
            auto note = need(velm::notes::insert_capture_note(paths, request(""), tiny_png(g_rng() % 256), regions),
                             "capture note");
            ids.push_back(note.id);
            continue;
        }
        const std::string& id = ids[g_rng() % ids.size()];
        auto document = need(velm::notes::read_note_capture(paths, id), "read capture");
        if (document)
            need(velm::notes::update_capture_regions(paths, id, document->revision, regions), "regions");
        need(velm::notes::update_note(paths, id, request("")), "update capture note");
    }
}

// Documents with 0 to 3 images each; every image is itself a whole text, and the note's text ends
// with one line per image that the import points at the stored file.
void imported_notes(const AppPaths& paths) {
    static const char* kCategories[] = {"", "导入"};
    if (auto made = velm::notes::insert_category(paths, "导入"); !made && made.error().code != "categoryExists")
        fail("category", made.error());
    for (;;) {
        std::vector<velm::notes::DocumentImage> images;
        std::string links;
        for (int i = 0, n = static_cast<int>(g_rng() % 4); i < n; ++i) {
            std::string bytes = whole_text(g_rng() % 1'000'000'000, 512 + g_rng() % 49'152);
            std::string key = "img-" + std::to_string(i);
            images.push_back({key, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), g_rng() % 2 ? "png" : "jpg"});
            links += "![图](document-image:" + key + ")\n";
        }
        velm::SaveNoteRequest note = request(kCategories[g_rng() % 2]);
        note.content += links;
        need(velm::notes::insert_imported_note(paths, note, images), "import");
    }
}

// The helper's own failure record and the install record, each under the state lock, in turns.
// The parent puts fields there that neither writer touches; they must survive every kill.
void update_state(const fs::path& state_path) {
    auto log = velm::updater::HelperLog::open("/dev/null");
    if (!log) {
        std::fprintf(stderr, "cannot open /dev/null\n");
        std::exit(1);
    }
    static constexpr velm::updater::UpdateHelperStatus kFailures[] = {
        velm::updater::UpdateHelperStatus::AssetHashMismatch, velm::updater::UpdateHelperStatus::ReplacementFailed,
        velm::updater::UpdateHelperStatus::RelaunchFailed, velm::updater::UpdateHelperStatus::InstallerFailed};
    for (;;) {
        // One number ties the fields of a record together, so a mixed record would show.
        std::uint64_t n = g_rng() % 1'000'000;
        velm::updater::HelperArgs args;
        args.state_path = state_path;
        args.log_path = state_path.parent_path() / ("helper-" + std::to_string(n) + ".log");
        args.current_version = "1." + std::to_string(n) + ".0";
        args.target_version = "2." + std::to_string(n) + ".0";
        if (g_rng() % 2) {
            if (auto persisted = velm::updater::persist_failed_install(args, kFailures[g_rng() % 4], *log);
                !persisted) {
                std::fprintf(stderr, "failure record not persisted: %d\n", static_cast<int>(persisted.error()));
                std::exit(1);
            }
            continue;
        }
        auto guard = velm::updater::acquire_state_lock(state_path);
        if (!guard) {
            std::fprintf(stderr, "state lock: %s\n", guard.error().text.c_str());
            std::exit(1);
        }
        velm::updater::UpdateStateDto state = velm::updater::load_update_state(args);
        state.status = velm::updater::UpdateStatus::installing;
        state.latest_version = args.target_version;
        state.install_log_path = args.log_path.string();
        state.install_mode = velm::updater::InstallMode::apply;
        state.install_started_at = velm::utc_now();
        state.install_scheduled_at.reset();
        state.last_error.reset();
        if (auto saved = velm::updater::save_update_state(state_path, state); !saved) {
            std::fprintf(stderr, "install record: %s\n", saved.error().c_str());
            std::exit(1);
        }
    }
}

void settings(const AppPaths& paths) {
    for (;;) {
        velm::AppConfig config = need(velm::load_config(paths), "load settings");
        config.font_size = 10 + static_cast<std::uint32_t>(g_rng() % 20);
        config.tile_color = g_rng() % 2 ? "#f6f3ec" : "#ffe4a8";
        config.locale = g_rng() % 2 ? "en-US" : "zh-CN";
        need(velm::save_config(paths, config), "save settings");
    }
}

void data_move(AppPaths paths, const fs::path& root) {
    auto lock = [] { return velm::Result<std::shared_ptr<void>>(std::make_shared<int>(0)); };
    for (;;) {
        paths = need(velm::resolve_app_paths(), "resolve");
        if (note_ids(paths).size() < 6) {
            need(velm::notes::insert_note(paths, request("")), "create before move");
            continue;
        }
        // A fresh folder each time: a move killed after its copy leaves a whole data set behind,
        // which a later move must not be let to write over.
        fs::path side = paths.data_dir.parent_path() == root / "a" ? root / "b" : root / "a";
        need(velm::move_data_dir(paths, side / ("data-" + std::to_string(g_rng())), lock), "move data folder");
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <mode> <config dir> <data dir> <seed>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    AppPaths paths{argv[2], argv[3]};
    g_rng.seed(std::strtoull(argv[4], nullptr, 10));
    if (mode == "note-moves")
        note_moves(paths);
    else if (mode == "categories")
        categories(paths);
    else if (mode == "capture-notes")
        capture_notes(paths);
    else if (mode == "imported-notes")
        imported_notes(paths);
    else if (mode == "update-state")
        update_state(paths.config_dir / "update-state.json");
    else if (mode == "settings")
        settings(paths);
    else if (mode == "data-move")
        data_move(paths, fs::path(argv[3]).parent_path().parent_path());
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
