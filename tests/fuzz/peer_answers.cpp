// Bytes other programs send us that no other target reads: a later launch's hand-over message on
// the single-instance socket, the chat service's answer to a formatting request, and the speech
// service's stream of results. The first input byte picks the reader.
//   - hand-over: what decodes encodes back to the same bytes (one framing per message);
//   - chat answer: an accepted answer holds 1 to 64,000 bytes that are not all white space and
//     pass the wording check against the note text that was sent;
//   - speech results (one JSON object a line): the transcript stays within its limit and its
//     sequence numbers within theirs, whatever order and repairs the service sends.

#include "core/json_reader.hpp"
#include "core/unicode_text.hpp"
#include "dictation/speech_protocol.hpp"
#include "fuzz_support.hpp"
#include "llm/completion.hpp"
#include "llm/preservation.hpp"
#include "platform/single_instance.hpp"

#include <nlohmann/json.hpp>

namespace {

void hand_over(std::string_view bytes) {
    auto message = velm::platform::decode_instance_message(bytes);
    if (!message) {
        VELM_FUZZ_CHECK(message.error().code == "invalidPayload");
        return;
    }
    VELM_FUZZ_CHECK(velm::platform::encode_instance_message(*message) == bytes);
}

void chat_answer(std::string_view input) {
    // "note text \0 body"
    auto cut = input.find('\0');
    std::string_view note = input.substr(0, cut);
    std::string_view body = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    auto answer = velm::llm::parse_completion(body, note);
    if (!answer) {
        VELM_FUZZ_CHECK(!answer.error().code.empty() && !answer.error().message.empty());
        return;
    }
    VELM_FUZZ_CHECK(!answer->empty() && answer->size() <= velm::llm::kMaxAnswerContentBytes);
    VELM_FUZZ_CHECK(!velm::trim_white_space(*answer).empty());
    VELM_FUZZ_CHECK(velm::llm::check_formatting_preserved(note, *answer).has_value());
}

void speech_results(std::string_view input) {
    using namespace velm::dictation;
    SpeechTranscript transcript;
    std::size_t start = 0;
    while (start <= input.size()) {
        auto lf = input.find('\n', start);
        std::string_view line = input.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        // The session reads each message with the depth-limited reader; so does this target.
        auto result = velm::json::parse_json_value(line);
        if (result) {
            auto text = apply_speech_result(transcript, *result);
            if (text)
                VELM_FUZZ_CHECK(text->size() <= k_max_transcript_bytes);
            else
                VELM_FUZZ_CHECK(text.error() == "语音识别返回异常，请重试");
            VELM_FUZZ_CHECK(transcript.next_sn <= k_max_sequence_number + 1);
            VELM_FUZZ_CHECK(transcript.segments.size() <= k_max_sequence_number + 1);
        }
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string_view rest = velm::fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        hand_over(rest);
        break;
    case 1:
        chat_answer(rest);
        break;
    default:
        speech_results(rest);
        break;
    }
    return 0;
}

VELM_FUZZ_JSON_MUTATOR()
