// capture.json beside a capture note: what the reader takes must survive a write and a read, and
// its regions must either pass the region check or be refused by it, never crash it.

#include "core/json_reader.hpp"
#include "fuzz_support.hpp"
#include "notes/capture_documents.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace velm;
    using namespace velm::notes;
    auto parsed = json::parse_json_text(fuzz::as_text(data, size));
    if (!parsed)
        return 0;
    auto document = read_record(parsed->root, std::type_identity<CaptureDocument>{});
    if (!document)
        return 0;
    (void)validate_capture_size(document->image.width, document->image.height);
    (void)validate_capture_regions(document->regions, document->image.width, document->image.height);
    (void)check_capture_document_size(*document);
    std::string written = capture_document_to_value(*document).dump(2);
    auto reparsed = json::parse_json_text(written);
    VELM_FUZZ_CHECK(reparsed.has_value());
    auto again = read_record(reparsed->root, std::type_identity<CaptureDocument>{});
    VELM_FUZZ_CHECK(again.has_value());
    VELM_FUZZ_CHECK(capture_document_to_value(*again).dump(2) == written);

    // The regions alone, as the save command receives them.
    auto regions_value = nlohmann::json::parse(written, nullptr, false);
    if (!regions_value.is_discarded() && regions_value.contains("regions"))
        (void)capture_regions_from_value(regions_value["regions"]);
    return 0;
}

VELM_FUZZ_JSON_MUTATOR()
