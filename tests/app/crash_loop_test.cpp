// Kills each writer of user data at random moments, again and again, and checks after every kill
// that nothing is lost or half-written: every file whole (old or new), the index readable and
// complete, what a kill leaves behind (temporary files, a state lock) of a kind the next start
// passes over or takes over, and the next writer able to go on from there.
//
// VELM_CRASH_KILLS sets the kills per writer (default 200: 1,400 over the seven writers here, 1,690
// with the two note-save loops of the note library's suite).
#include "capture/capture_files.hpp"
#include "core/app_config.hpp"
#include "core/json_reader.hpp"
#include "core/note_index.hpp"
#include "core/paths.hpp"
#include "notes/capture_documents.hpp"
#include "notes/note_images.hpp"
#include "notes/note_operations.hpp"
#include "notes/note_order.hpp"
#include "notes/note_rules.hpp"
#include "notes/notes_fixture.hpp"
#include "updater/state_file.hpp"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velm {
namespace {

namespace fs = std::filesystem;
using test::read_file;

int kills_per_writer() {
    const char* text = std::getenv("VELM_CRASH_KILLS");
    int kills = text != nullptr ? std::atoi(text) : 0;
    return kills > 0 ? kills : 200;
}

// "VERSION v LEN n\n" + n bytes + "\nEND v\n", as the writer makes every text, then one
// "![图](<link>)\n" line per attachment of an imported note, whose links go to `links`.
// A capture note's text ends with the link to its picture, which the library adds.
::testing::AssertionResult whole_text(std::string text, std::vector<std::string>* links = nullptr) {
    if (auto link = text.rfind("\n\n![截图]("); link != std::string::npos && text.ends_with(")"))
        text.resize(link);
    unsigned long long version = 0;
    std::size_t length = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "VERSION %llu LEN %zu\n%n", &version, &length, &consumed) != 2 || consumed == 0)
        return ::testing::AssertionFailure() << "no header";
    const std::string tail = "\nEND " + std::to_string(version) + "\n";
    const std::size_t whole = static_cast<std::size_t>(consumed) + length + tail.size();
    if (text.size() < whole || text.compare(whole - tail.size(), tail.size(), tail) != 0)
        return ::testing::AssertionFailure() << "cut or mixed text of version " << version;
    std::string_view rest = std::string_view(text).substr(whole);
    while (!rest.empty()) {
        constexpr std::string_view open = "![图](";
        auto end = rest.find(")\n");
        if (!rest.starts_with(open) || end == std::string_view::npos)
            return ::testing::AssertionFailure() << "text after the end of version " << version;
        if (links != nullptr)
            links->emplace_back(rest.substr(open.size(), end - open.size()));
        rest.remove_prefix(end + 2);
    }
    return ::testing::AssertionSuccess();
}

bool is_temporary(const std::string& name) {
    return name.ends_with(".tmp") || name.find(".lock.stale-") != std::string::npos;
}

// Fields only the parent writes: the update writers carry them over, so a record read from a torn
// file (which the helper replaces with a fresh one) would lose them.
constexpr std::string_view kSeedDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

struct Writer {
    const char* mode;
    bool data_dir_from_settings; // the writer moves the data folder, so no override may fix it
};

class CrashLoop : public ::testing::TestWithParam<Writer> {
  protected:
    void SetUp() override {
        if (GetParam().data_dir_from_settings) {
            ::unsetenv("VELM_JOTLEAF_DATA_DIR");
            fs::create_directories(m_store.paths().config_dir);
            test::write_file(m_store.paths().config_dir / "config.json",
                             serialize_app_config(fresh_app_config((m_store.root() / "a" / "data").string()),
                                                  ConfigLayout::pretty) +
                                 "\n");
        }
        if (mode() == "update-state") {
            updater::UpdateStateDto seed;
            seed.current_version = "1.0.0";
            seed.install_kind = updater::InstallKind::windowsNsis;
            seed.asset_sha256 = std::string(kSeedDigest);
            seed.checked_at = parse_rfc3339("2026-01-02T03:04:05.500Z").value();
            ASSERT_TRUE(updater::save_update_state(state_path(), seed).has_value());
        }
    }

    std::string_view mode() const { return GetParam().mode; }
    fs::path state_path() const { return m_store.paths().config_dir / "update-state.json"; }

    pid_t start(std::uint64_t seed) {
        pid_t pid = ::fork();
        if (pid == 0) {
            std::string seed_text = std::to_string(seed);
            ::execl(VELM_CRASH_LOOP_WRITER, VELM_CRASH_LOOP_WRITER, GetParam().mode,
                    m_store.paths().config_dir.c_str(), m_store.paths().data_dir.c_str(), seed_text.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }

    fs::path live_data_dir() {
        if (!GetParam().data_dir_from_settings)
            return m_store.data();
        auto config = app_config_from_json(read_file(m_store.paths().config_dir / "config.json"));
        EXPECT_TRUE(config.has_value()) << config.error().message;
        return config && config->data_dir ? fs::path(*config->data_dir) : fs::path();
    }

    // The list as a new process reads it: this process keeps the index it read last in memory, and
    // a new start must not depend on that.
    static std::expected<std::vector<NoteMetadata>, std::string> list_as_next_start(const AppPaths& paths) {
        int fds[2];
        if (::pipe(fds) != 0)
            return std::unexpected("pipe failed");
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            auto list = notes::read_note_list(paths);
            std::string out = list ? metadata_file_to_value(MetadataFile{*list, std::nullopt}).dump()
                                   : "!" + list.error().message;
            std::size_t done = 0;
            while (done < out.size()) {
                ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string text;
        char buffer[65536];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (text.starts_with("!"))
            return std::unexpected(text.substr(1));
        auto index = read_metadata_text(text);
        if (!index)
            return std::unexpected("unreadable answer: " + index.error().message);
        return index->notes;
    }

    // Everything a later start reads must be whole; returns the ids the library lists once it has
    // read the store as the next start would.
    std::set<std::string> check_store(int round) {
        std::set<std::string> ids;
        fs::path data = live_data_dir();
        check_files(round, data);
        fs::path config_file = m_store.paths().config_dir / "config.json";
        if (fs::exists(config_file)) {
            auto config = app_config_from_json(read_file(config_file));
            EXPECT_TRUE(config.has_value()) << "round " << round << ": config.json: " << config.error().message;
        }
        if (!fs::exists(data / "metadata.json"))
            return ids;
        auto index = read_metadata_text(read_file(data / "metadata.json"));
        EXPECT_TRUE(index.has_value()) << "round " << round << ": " << index.error().message;
        if (!index)
            return ids;
        auto list = list_as_next_start(AppPaths{m_store.paths().config_dir, data});
        EXPECT_TRUE(list.has_value()) << "round " << round << ": " << list.error();
        if (!list)
            return ids;
        for (const auto& entry : *list)
            ids.insert(entry.id);
        check_attachment_folders(round, AppPaths{m_store.paths().config_dir, data}, ids);
        for (const auto& entry : *list) {
            fs::path file = notes::note_file_path(data, entry.file_name, entry.category);
            EXPECT_TRUE(fs::is_regular_file(file)) << "round " << round << ": " << file << " is listed but gone";
            std::vector<std::string> links;
            if (fs::is_regular_file(file)) {
                EXPECT_TRUE(whole_text(read_file(file), &links)) << "round " << round << ": " << file;
            }
            if (!links.empty())
                ++m_with_attachments;
            fs::path capture = data / "images" / entry.id / "capture.json";
            if (fs::exists(capture)) {
                auto parsed = json::parse_json_text(read_file(capture));
                EXPECT_TRUE(parsed.has_value()) << "round " << round << ": " << capture;
                if (parsed) {
                    auto document = read_record(parsed->root, std::type_identity<notes::CaptureDocument>{});
                    EXPECT_TRUE(document.has_value()) << "round " << round << ": " << capture;
                }
                std::string png = read_file(data / "images" / entry.id / "capture.png");
                auto checked = capture::validate_capture_png(
                    std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
                EXPECT_TRUE(checked.has_value()) << "round " << round << ": capture.png of " << entry.id;
            }
        }
        return ids;
    }

    // A kill between an import's or a capture's pictures and its note leaves an attachment folder
    // that no note owns; the next start's clean-up removes it, and after that every folder under
    // "images" is a listed note's, or one whose note file is there for a later rebuild to list.
    void check_attachment_folders(int round, const AppPaths& paths, std::set<std::string> ids) {
        const fs::path images = paths.data_dir / "images";
        if (!fs::is_directory(images))
            return;
        auto removed = notes::remove_orphan_image_folders(paths);
        EXPECT_TRUE(removed.has_value()) << "round " << round << ": " << removed.error().message;
        if (removed)
            m_orphans_removed += removed->size();
        for (const auto& entry : fs::recursive_directory_iterator(paths.data_dir / "notes"))
            if (std::string name = entry.path().filename().string(); name.ends_with(".md"))
                ids.insert(name.substr(0, std::min(name.find('_'), name.size() - 3)));
        for (const auto& entry : fs::directory_iterator(images))
            EXPECT_TRUE(ids.contains(entry.path().filename().string()))
                << "round " << round << ": images/" << entry.path().filename().string()
                << " belongs to no note";
    }

    // Every file of the data folder as the next start finds it: notes and attachments whole, linked
    // attachments present, no damaged index set aside, and nothing else but temporary files that
    // nothing ever reads (they carry names no note, attachment or index can have).
    void check_files(int round, const fs::path& data) {
        std::error_code ec;
        m_leftovers.clear();
        for (fs::recursive_directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file())
                continue;
            const fs::path& file = it->path();
            const std::string name = file.filename().string();
            const fs::path relative = file.lexically_relative(data);
            const std::string top = relative.begin()->string();
            if (is_temporary(name)) {
                m_leftovers.insert(relative.string());
                continue;
            }
            EXPECT_FALSE(name.starts_with("metadata.corrupt-")) << "round " << round << ": the index was damaged";
            if (top == "notes" && name.ends_with(".md")) {
                std::vector<std::string> links;
                EXPECT_TRUE(whole_text(read_file(file), &links)) << "round " << round << ": " << relative;
                for (const auto& link : links) {
                    EXPECT_TRUE(fs::is_regular_file(data / link))
                        << "round " << round << ": " << relative << " links the missing " << link;
                }
            } else if (top == "images" && name != "capture.png" && name != "capture.json") {
                EXPECT_TRUE(whole_text(read_file(file))) << "round " << round << ": " << relative;
            }
        }
        m_most_leftovers = std::max(m_most_leftovers, m_leftovers.size());
    }

    // The state file parses and kept what only the parent wrote; a lock left behind is a killed
    // writer's, empty or whole, and is aged past the stale age so that the next writer takes it
    // over as the helper would after five minutes.
    void check_update_state(int round, pid_t killed) {
        m_killed.insert(std::to_string(killed));
        auto state = updater::parse_update_state(read_file(state_path()));
        ASSERT_TRUE(state.has_value()) << "round " << round << ": the state file does not parse";
        EXPECT_EQ(state->install_kind, updater::InstallKind::windowsNsis) << "round " << round;
        EXPECT_EQ(state->asset_sha256, std::string(kSeedDigest)) << "round " << round;
        EXPECT_EQ(state->checked_at, parse_rfc3339("2026-01-02T03:04:05.500Z").value()) << "round " << round;
        if (state->install_log_path) {
            std::string log = fs::path(*state->install_log_path).filename().string();
            EXPECT_EQ("helper-" + state->current_version.substr(2, state->current_version.size() - 4) + ".log", log)
                << "round " << round << ": a record of two writes";
        }
        m_versions.insert(state->current_version);
        m_leftovers.clear();
        for (const auto& entry : fs::directory_iterator(m_store.paths().config_dir)) {
            if (is_temporary(entry.path().filename().string()))
                m_leftovers.insert(entry.path().filename().string());
        }
        m_most_leftovers = std::max(m_most_leftovers, m_leftovers.size());
        fs::path lock = updater::state_lock_path(state_path());
        if (!fs::exists(lock))
            return;
        ++m_locks_left;
        std::string content = read_file(lock);
        if (!content.empty()) {
            EXPECT_TRUE(m_killed.contains(content.substr(0, content.find(' '))) && content.ends_with("\n"))
                << "round " << round << ": lock holds " << content;
        }
        timespec aged[2];
        ::clock_gettime(CLOCK_REALTIME, &aged[0]);
        aged[0].tv_sec -= 301;
        aged[1] = aged[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), aged, 0), 0);
    }

    // The import writer only adds notes; the parent deletes most of them now and then so that the
    // store stays small, and forgets them.
    void trim(std::set<std::string>& ids, std::set<std::string>& known) {
        if (ids.size() <= 12)
            return;
        AppPaths paths{m_store.paths().config_dir, live_data_dir()};
        for (auto it = std::next(ids.begin(), 6); it != ids.end();) {
            ASSERT_TRUE(notes::delete_note(paths, *it).has_value()) << *it;
            known.erase(*it);
            it = ids.erase(it);
        }
    }

    test::NoteStoreFixture m_store;
    std::set<std::string> m_leftovers;
    std::size_t m_most_leftovers = 0;
    std::size_t m_with_attachments = 0;
    std::size_t m_orphans_removed = 0;
    std::set<std::string> m_versions;
    std::set<std::string> m_killed;
    int m_locks_left = 0;
};

TEST_P(CrashLoop, EveryKillLeavesTheStoreWholeAndComplete) {
    std::mt19937_64 rng(std::random_device{}());
    const int kills = kills_per_writer();
    std::set<std::string> known;
    std::set<std::uint32_t> font_sizes;
    std::size_t most = 0;
    int rounds = 0;
    for (int round = 0; round < kills && !HasFailure(); ++round, ++rounds) {
        pid_t pid = start(rng());
        ASSERT_GT(pid, 0);
        const auto life = rng() % 4 == 0 ? 150'000 + rng() % 150'000 : 2'000 + rng() % 90'000;
        std::this_thread::sleep_for(std::chrono::microseconds(life));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A writer that stopped by itself met something its killed predecessor left behind.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "round " << round << ": the " << mode() << " writer ended by itself (status " << status << ")";
        if (mode() == "update-state") {
            check_update_state(round, pid);
            continue;
        }
        std::set<std::string> ids = check_store(round);
        if (mode() != "categories") {
            // No writer here deletes notes: a note once listed is listed after every later kill.
            for (const auto& id : known)
                EXPECT_TRUE(ids.contains(id)) << "round " << round << ": note " << id << " was lost";
        }
        known.insert(ids.begin(), ids.end());
        most = std::max(most, ids.size());
        if (mode() == "imported-notes")
            trim(ids, known);
        if (auto config = app_config_from_json(read_file(m_store.paths().config_dir / "config.json")))
            font_sizes.insert(config->font_size);
    }
    std::printf(
        "[ crash    ] %s: %d kills; at most %zu temporary files left at once (%s); %d kills left a state "
        "lock; %zu attachment folders of no note removed\n",
        GetParam().mode, rounds, m_most_leftovers,
        m_leftovers.empty() ? "none at the end" : m_leftovers.begin()->c_str(), m_locks_left,
        m_orphans_removed);
    // The writer got past its first steps between the kills.
    if (mode() == "settings") {
        EXPECT_GE(font_sizes.size(), 3u);
    } else if (mode() == "update-state") {
        EXPECT_GE(m_versions.size(), 3u);
    } else {
        EXPECT_GE(most, 4u);
    }
    if (mode() == "imported-notes") {
        EXPECT_GT(m_with_attachments, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, CrashLoop,
                         ::testing::Values(Writer{"note-moves", false}, Writer{"categories", false},
                                           Writer{"capture-notes", false}, Writer{"imported-notes", false},
                                           Writer{"settings", false}, Writer{"data-move", true},
                                           Writer{"update-state", false}),
                         [](const auto& info) {
                             std::string name = info.param.mode;
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
} // namespace velm
