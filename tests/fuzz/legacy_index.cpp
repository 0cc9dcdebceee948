// The former version's metadata.json names the files the migration moves: whatever it holds, every
// move the migration takes from it has its source directly in the former folder or one category
// folder below it, and its target at the same place below the new notes folder.

#include "core/legacy_migration.hpp"
#include "core/note_index.hpp"
#include "fuzz_support.hpp"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The names of `path` below `base`, or nothing when it is not lexically below it.
std::optional<std::vector<std::string>> below(const fs::path& path, const fs::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p)
        if (p == path.end() || *p != *b)
            return std::nullopt;
    std::vector<std::string> names;
    for (; p != path.end(); ++p)
        names.push_back(p->string());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    auto index = velm::read_metadata_text(velm::fuzz::as_text(data, size));
    if (!index)
        return 0;
    const fs::path root = "/home/user/old";
    const fs::path notes = root / "notes";
    auto moves = velm::indexed_note_moves(*index, root, notes);
    VELM_FUZZ_CHECK(moves.size() <= index->notes.size());
    for (const auto& [source, target] : moves) {
        auto from = below(source, root);
        auto to = below(target, notes);
        VELM_FUZZ_CHECK(from && to && *from == *to);
        VELM_FUZZ_CHECK(from->size() == 1 || from->size() == 2);
        for (const auto& name : *from) {
            VELM_FUZZ_CHECK(name != "." && name != ".." && !name.empty());
            VELM_FUZZ_CHECK(name.find('\0') == std::string::npos && name.find('\\') == std::string::npos);
        }
        VELM_FUZZ_CHECK(source.lexically_normal() == source && target.lexically_normal() == target);
    }
    return 0;
}

VELM_FUZZ_JSON_MUTATOR()
