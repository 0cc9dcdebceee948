// The note library against a data folder of 10,000 notes in 20 categories (0.5–20 KiB each, some
// in Chinese): medians of listing, reading, updating, creating, rebuilding the index and moving a
// note between categories, with the update set against the atomic-write floor of the same bytes.
//
//   bench_notes_library                       builds a folder under ~/.cache, measures, removes it
//   bench_notes_library --generate <dir> [N]  only builds the data folder <dir> (for other benchmarks)
//   bench_notes_library --data <dir>          measures an existing data folder (it is changed)
#include "core/atomic_file.hpp"
#include "core/paths.hpp"
#include "core/time.hpp"
#include "figures.hpp"
#include "note_folders.hpp"
#include "notes/notes.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace velm;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCategories = 20;

std::string note_body(std::mt19937_64& rng, bool chinese) {
    static const char* kWords[] = {"meeting", "budget",   "garden",    "recipe",
                                   "reading", "travel",   "quarterly", "winter",
                                   "- item",  "**bold**", "`code`",    "[link](https://example.org)"};
    static const char* kHanzi[] = {"会议", "预算", "花园", "菜谱", "读书",
                                   "旅行", "季度", "冬天", "便签", "计划"};
    std::size_t target = 512 + rng() % (20 * 1024 - 512);
    std::string text = "# heading\n\n";
    while (text.size() < target) {
        text += chinese ? kHanzi[rng() % 10] : kWords[rng() % 12];
        text += (rng() % 12 == 0) ? "\n" : " ";
    }
    text.resize(target);
    // A cut in the middle of a multi-byte character would leave invalid UTF-8.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0)
        text.pop_back();
    return text;
}

std::string category_name(int i) {
    static const char* kNames[] = {"Work",  "Home", "Travel", "Reading", "Ideas",   "Recipes", "Archive",
                                   "项目",  "生活", "学习",   "Finance", "Health",  "Garden",  "Music",
                                   "Films", "日记", "Inbox",  "Someday", "Clients", "读书笔记"};
    return kNames[i % kCategories];
}

// Writes the note files directly and the index once: the layout the library itself produces.
int generate(const fs::path& data_dir, int count) {
    std::mt19937_64 rng(20261215);
    fs::create_directories(data_dir / "notes");
    for (int c = 0; c < kCategories; ++c)
        fs::create_directories(data_dir / "notes" / category_name(c));
    MetadataFile index;
    index.notes.reserve(static_cast<std::size_t>(count));
    UtcTime base = utc_now() - std::chrono::hours(24 * 365);
    for (int i = 0; i < count; ++i) {
        bool chinese = i % 4 == 0;
        std::string id = notes::new_uuid_v4();
        std::string title = chinese ? "笔记 " + std::to_string(i) : "Note " + std::to_string(i) + " plan";
        std::string category = i % 10 == 0 ? "" : category_name(i % kCategories);
        std::string content = note_body(rng, chinese);
        std::string file_name = notes::note_file_name(id, title);
        std::ofstream(notes::note_file_path(data_dir, file_name, category), std::ios::binary) << content;
        UtcTime when = base + std::chrono::minutes(i);
        index.notes.push_back(NoteMetadata{id, title, file_name, category, when, when,
                                           notes::count_words(content), notes::note_preview(content)});
    }
    if (auto saved = notes::save_metadata(data_dir, index); !saved) {
        std::fprintf(stderr, "cannot write the index: %s\n", to_string(saved.error()).c_str());
        return 1;
    }
    return 0;
}

double median_ms(int runs, const std::function<void()>& body) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return runs % 2 ? times[runs / 2] : (times[runs / 2 - 1] + times[runs / 2]) / 2;
}

template <typename T> T expect(Result<T> result, const char* what) {
    if (!result) {
        std::fprintf(stderr, "%s failed: %s\n", what, to_string(result.error()).c_str());
        std::exit(1);
    }
    if constexpr (!std::is_void_v<T>)
        return std::move(result).value();
}

std::string test_read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int measure(const AppPaths& paths) {
    ::setenv("VELM_JOTLEAF_CONFIG_DIR", paths.config_dir.c_str(), 1);
    ::setenv("VELM_JOTLEAF_DATA_DIR", paths.data_dir.c_str(), 1);
    auto list = expect(notes::read_note_list(paths), "notes_list");
    if (list.empty()) {
        std::fprintf(stderr, "the data folder holds no notes\n");
        return 1;
    }
    std::printf("notes in the library: %zu\n", list.size());
    std::mt19937_64 rng(7);

    // Right after the folder was made every note folder changed within the last two seconds, so
    // each request lists every folder again (the racy-timestamp rule); a library in use has at
    // most the folder of the last save in that state. Both are measured: first this one, then,
    // once the folders are older, the library as a user opens it.
    double racy_list_text_ms =
        median_ms(15, [&] { expect(notes::read_note_list_text(paths), "notes_list text"); });
    velm::bench::wait_past_racy_window(paths.data_dir / "notes");
    double list_ms = median_ms(15, [&] { expect(notes::read_note_list(paths), "notes_list"); });
    // What the command answers: the list's JSON text, written from the kept entries.
    double list_text_ms = median_ms(15, [&] { expect(notes::read_note_list_text(paths), "notes_list text"); });
    double get_ms =
        median_ms(51, [&] { expect(notes::read_note(paths, list[rng() % list.size()].id), "notes_get"); });

    // One note, rewritten with text of its own size, title and category unchanged.
    const NoteMetadata& target = list[list.size() / 2];
    Note original = expect(notes::read_note(paths, target.id), "notes_get");
    SaveNoteRequest request{original.title, original.content, original.category};
    int flip = 0;
    double update_ms = median_ms(31, [&] {
        request.content.back() = (flip++ % 2) ? 'a' : 'b';
        expect(notes::update_note(paths, target.id, request), "notes_update");
    });
    // What the page asks right after a save ("notes-changed"): the list of a changed index, with
    // the saved note's folder in its racy window.
    double list_after_save_ms = 0;
    {
        std::vector<double> times;
        for (int i = 0; i < 15; ++i) {
            request.content.back() = (flip++ % 2) ? 'a' : 'b';
            expect(notes::update_note(paths, target.id, request), "notes_update");
            auto start = Clock::now();
            expect(notes::read_note_list_text(paths), "notes_list text");
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        list_after_save_ms = times[times.size() / 2];
    }
    fs::path floor_target = paths.data_dir / "bench-floor.md";
    double floor_ms =
        median_ms(31, [&] { expect(write_file_atomic(floor_target, request.content), "atomic write"); });
    // The floor of a save: the note and an index of the same size, each written atomically once.
    const std::string index_text = test_read(paths.data_dir / "metadata.json");
    fs::path floor_index = paths.data_dir / "bench-floor.json";
    double save_floor_ms = median_ms(31, [&] {
        expect(write_file_atomic(floor_target, request.content), "atomic write");
        expect(write_json_text_atomic(floor_index, index_text), "atomic index write");
    });
    fs::remove(floor_target);
    fs::remove(floor_index);

    double create_ms = median_ms(31, [&] {
        expect(notes::insert_note(paths, SaveNoteRequest{"Bench note", original.content, ""}),
               "notes_create");
    });
    double rebuild_ms = median_ms(5, [&] { expect(notes::rebuild_metadata(paths.data_dir), "rebuild"); });

    std::string moving = list.front().id;
    const std::string first = category_name(1), second = category_name(2);
    int turn = 0;
    double move_ms = median_ms(21, [&] {
        expect(notes::move_note_to_category(paths, moving, (turn++ % 2) ? first : second),
               "notes_move_category");
    });

    std::printf("median notes_list            %9.2f ms  (goal at most 5 ms)\n", list_ms);
    std::printf("median notes_list as text    %9.2f ms  (what the command answers, the library unchanged)\n", list_text_ms);
    std::printf("  every folder just changed  %9.2f ms  (each folder listed again per request)\n",
                racy_list_text_ms);
    std::printf("  right after a save         %9.2f ms  (a changed index, its folder just changed; goal at most 5 ms)\n",
                list_after_save_ms);
    std::printf("median notes_get             %9.2f ms  (goal at most 2 ms)\n", get_ms);
    std::printf("median notes_update          %9.2f ms  (%zu bytes)\n", update_ms, request.content.size());
    std::printf("median atomic-write floor    %9.2f ms  (same bytes: temporary file, fsync, rename)\n",
                floor_ms);
    std::printf("median save floor            %9.2f ms  (the note and a %zu-byte index, each atomically once)\n",
                save_floor_ms, index_text.size());
    std::printf("notes_update / save floor    %9.2f x   (goal at most 1.3 x)\n",
                save_floor_ms > 0 ? update_ms / save_floor_ms : 0.0);
    std::printf("notes_update / note floor    %9.1f x\n", floor_ms > 0 ? update_ms / floor_ms : 0.0);
    std::printf("median notes_create          %9.2f ms\n", create_ms);
    std::printf("median index rebuild         %9.2f ms\n", rebuild_ms);
    std::printf("median move between categories %7.2f ms\n", move_ms);
    using velm::bench::report_figure;
    const char* group = "note library at 10,000 notes";
    // An unchanged library answers from the text kept for it; what a page pays is the list of a
    // changed one, which carries the goal.
    report_figure({group, "notes_list (the answer text), library unchanged since the last answer", list_text_ms, "ms", {}, "", {}, {}});
    report_figure({group,
                   "notes_list (the answer text), every folder changed within 2 s",
                   racy_list_text_ms,
                   "ms",
                   {},
                   "",
                   {},
                   {}});
    report_figure(
        {group, "notes_list (the answer text) right after a save", list_after_save_ms, "ms", {}, "", 5.0, {}});
    report_figure({group, "notes_get", get_ms, "ms", {}, "", 2.0, {}});
    report_figure({group, "notes_update", update_ms, "ms", save_floor_ms, "note and index written atomically once", {}, 1.3});
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--generate") {
        if (args.size() < 2) {
            std::fprintf(stderr, "usage: %s --generate <data dir> [count]\n", argv[0]);
            return 2;
        }
        int count = args.size() > 2 ? std::atoi(args[2].c_str()) : 10'000;
        return generate(args[1], count);
    }
    if (!args.empty() && args[0] == "--data") {
        if (args.size() < 2)
            return 2;
        fs::path data = args[1];
        return measure(AppPaths{data.parent_path() / "bench-config", data});
    }
    const char* home = std::getenv("HOME");
    fs::path parent = fs::path(home != nullptr ? home : "/tmp") / ".cache";
    fs::create_directories(parent);
    std::string pattern = (parent / "velm-notes-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    fs::path root = pattern;
    AppPaths paths{root / "config", root / "data"};
    auto start = Clock::now();
    int status = generate(paths.data_dir, 10'000);
    std::printf("generated 10,000 notes in %.1f s\n",
                std::chrono::duration<double>(Clock::now() - start).count());
    // Measured by a process of its own that starts from the files, as the application does: the
    // generator's heap, left full of freed note texts, would slow every allocation it makes.
    if (status == 0) {
        std::fflush(stdout);
        pid_t child = ::fork();
        if (child == 0) {
            ::execl("/proc/self/exe", argv[0], "--data", paths.data_dir.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int wait_status = 0;
        status = child > 0 && ::waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status)
                     ? WEXITSTATUS(wait_status)
                     : 1;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
