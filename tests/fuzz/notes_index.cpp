// metadata.json from disk: a record the reader takes writes out and reads back unchanged, so a
// save never alters entries it did not touch.

#include "core/note_index.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace velm;
    auto index = read_metadata_text(fuzz::as_text(data, size));
    if (!index) {
        VELM_FUZZ_CHECK(!index.error().message.empty());
        return 0;
    }
    std::string written = metadata_file_to_value(*index).dump(2);
    auto again = read_metadata_text(written);
    VELM_FUZZ_CHECK(again.has_value());
    VELM_FUZZ_CHECK(metadata_file_to_value(*again).dump(2) == written);
    return 0;
}

VELM_FUZZ_JSON_MUTATOR()
