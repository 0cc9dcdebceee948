// The child of the crash test: saves notes of self-checking text in a loop (creating, rewriting in
// place and renaming) until it is killed. Usage: velm_notes_crash_writer <config dir> <data dir> <seed>
#include "notes/note_operations.hpp"
#include "notes/note_order.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// "VERSION <v> LEN <n>\n", n bytes of a pattern picked by v, "\nEND <v>\n": a reader can tell a
// whole text from a cut or mixed one.
std::string note_text(std::uint64_t version, std::size_t length) {
    static const std::string kPatterns[] = {"abcdefgh", "便签内容", "0123456789", "Zeile\n"};
    const std::string& pattern = kPatterns[version % 4];
    std::string body;
    body.reserve(length + pattern.size());
    while (body.size() < length)
        body += pattern;
    body.resize(length);
    return "VERSION " + std::to_string(version) + " LEN " + std::to_string(length) + "\n" + body + "\nEND " +
           std::to_string(version) + "\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <config dir> <data dir> <seed>\n", argv[0]);
        return 2;
    }
    velm::AppPaths paths{argv[1], argv[2]};
    std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
    std::vector<std::string> ids;
    if (auto list = velm::notes::read_note_list(paths))
        for (const auto& entry : *list)
            ids.push_back(entry.id);
    static const char* kTitles[] = {"Plan", "Plan", "购物 清单", "notes: draft", "Plan B"};
    for (;;) {
        std::uint64_t version = rng() % 1'000'000'000;
        std::size_t length = 256 + rng() % (24 * 1024);
        velm::SaveNoteRequest request{kTitles[rng() % 5], note_text(version, length), ""};
        if (ids.size() < 12 || rng() % 8 == 0) {
            auto note = velm::notes::insert_note(paths, request);
            if (!note) {
                std::fprintf(stderr, "create failed: %s\n", note.error().message.c_str());
                return 1;
            }
            ids.push_back(note->id);
        } else {
            const std::string& id = ids[rng() % ids.size()];
            auto note = velm::notes::update_note(paths, id, request);
            if (!note) {
                std::fprintf(stderr, "update failed: %s\n", note.error().message.c_str());
                return 1;
            }
        }
    }
}
