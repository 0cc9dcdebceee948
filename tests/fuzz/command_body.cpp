// The body of a large-payload call, as the page's request delivers it: the layout header names the
// lengths, the body stream brings what it brings. The reader either hands over exactly the parts
// the layout names, whose lengths add up to the body, or refuses with a reason; what it holds at
// any time follows what the body really brought, never only what the layout claims.
// The input is "layout \n body"; the first byte sets how many bytes each read gives.

#include "fuzz_support.hpp"
#include "shell/assets.hpp"
#include "shell/command_call.hpp"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace velm::shell;
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 97;
    std::string_view text = velm::fuzz::as_text(data + 1, size - 1);
    auto lf = text.find('\n');
    std::string_view layout = text.substr(0, lf);
    std::string_view body = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);

    std::size_t at = 0;
    bool ended = false;
    BodyReader read = [&](std::uint8_t* dst, std::size_t n) -> std::size_t {
        VELM_FUZZ_CHECK(!ended); // nothing is asked of a stream after it said it ended
        std::size_t take = std::min({n, piece, body.size() - at});
        if (take > 0)
            std::memcpy(dst, body.data() + at, take);
        at += take;
        if (take == 0)
            ended = true;
        return take;
    };
    auto call = read_body_call(layout, read);
    if (!call) {
        VELM_FUZZ_CHECK(call.error().starts_with("malformed command call: "));
        return 0;
    }
    VELM_FUZZ_CHECK(at == body.size()); // the whole body, and nothing left over
    VELM_FUZZ_CHECK(call->args.is_object());
    std::size_t total = 0;
    std::size_t json_length = std::stoull(std::string(layout.substr(0, layout.find(','))));
    total += json_length;
    for (const auto& [key, bytes] : call->byte_args) {
        VELM_FUZZ_CHECK(!key.empty());
        VELM_FUZZ_CHECK(!call->args.contains(key)); // a key sent as bytes leaves the JSON
        total += bytes.size();
    }
    VELM_FUZZ_CHECK(total == body.size());

    // Each part's key as written in the layout, and its bytes where the layout puts them.
    std::size_t offset = json_length;
    std::size_t start = layout.find(',');
    while (start != std::string_view::npos) {
        std::size_t comma = layout.find(',', start + 1);
        std::string_view item = layout.substr(start + 1, comma == std::string_view::npos ? std::string_view::npos
                                                                                          : comma - start - 1);
        auto colon = item.rfind(':');
        auto key = percent_decode(item.substr(0, colon));
        VELM_FUZZ_CHECK(key.has_value());
        std::size_t length = std::stoull(std::string(item.substr(colon + 1)));
        const Bytes& bytes = call->byte_args.at(*key);
        VELM_FUZZ_CHECK(bytes.size() == length);
        VELM_FUZZ_CHECK(body.substr(offset, length) ==
                        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        offset += length;
        start = comma;
    }
    return 0;
}

VELM_FUZZ_JSON_MUTATOR()
