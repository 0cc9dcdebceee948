// The wording check stands between a language model's answer and the user's note. Three
// properties follow from its rules whatever the two texts hold:
//   - a text always passes against itself;
//   - an accepted answer differs from the note only by white space and the markup the check lets
//     an answer add (heading, quote and list marks, item numbers, pairs of "**", "__", "`", "*",
//     "_"), so with those left out of both, the two are the same bytes;
//   - over plain text (no markup characters, no indented lines) with the same words, the check is
//     symmetric and passes exactly when every space between two ASCII letters or digits stayed
//     present or absent; and one changed character always fails.
// The first input byte picks the mode: even, the rest is "note \0 answer"; odd, the rest builds a
// plain text and a re-spaced copy of it.

#include "core/unicode_text.hpp"
#include "fuzz_support.hpp"
#include "llm/preservation.hpp"

#include <array>
#include <string>
#include <vector>

namespace {

bool markup_byte(char c) {
    switch (c) {
    case '#': case '>': case '*': case '+': case '-': case '_': case '`': case '.': case ')':
        return true;
    default:
        return c >= '0' && c <= '9';
    }
}

// The text without white space and without the characters added markup is made of.
std::string without_layout(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = velm::decode_utf8(text, pos);
        if (velm::is_unicode_white_space(c))
            continue;
        if (pos == start + 1 && markup_byte(text[start]))
            continue;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

bool passes(std::string_view note, std::string_view answer) {
    auto result = velm::llm::check_formatting_preserved(note, answer);
    if (!result) {
        VELM_FUZZ_CHECK(result.error().code == "llmUnsafeOutput");
        VELM_FUZZ_CHECK(result.error().message == "排版结果改变了原文，已保留原文，请重试");
    }
    return result.has_value();
}

void check_pair(std::string_view note, std::string_view answer) {
    VELM_FUZZ_CHECK(passes(note, note));
    VELM_FUZZ_CHECK(passes(answer, answer));
    bool ok = passes(note, answer);
    VELM_FUZZ_CHECK(passes(note, answer) == ok); // no state between calls
    if (ok)
        VELM_FUZZ_CHECK(without_layout(note) == without_layout(answer));
}

// Plain-text pieces: none is markup, none starts a protected line or an inline span.
constexpr std::array<std::string_view, 10> kWords{"a", "Z", "7", "e", "中", "文", "，", "。", "é", "%"};
constexpr std::array<std::string_view, 4> kSpaces{" ", "\n", "\u3000", "\u00a0"};

struct Piece {
    std::string_view word;  // empty for a gap
    std::string_view space; // the gap's white space in the text
};

bool ascii_alnum(std::string_view word) {
    return word.size() == 1 && ((word[0] >= 'a' && word[0] <= 'z') || (word[0] >= 'A' && word[0] <= 'Z') ||
                                (word[0] >= '0' && word[0] <= '9'));
}

// A line that starts with a tab or four spaces is indented code, which the plain model leaves out.
bool has_indented_line(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        if (text.substr(start).starts_with("    ") || text.substr(start).starts_with("\t"))
            return true;
        auto lf = text.find('\n', start);
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
    return false;
}

void check_plain(const unsigned char* data, std::size_t size) {
    // Each byte: low nibble picks a word or a gap for the note; the high nibble says what the
    // answer does with it (keep, drop or change a gap; add a gap before a word; change the word).
    std::string note, answer;
    std::vector<std::string_view> words;
    std::vector<bool> gap_in_note, gap_in_answer; // white space before each word
    bool note_gap = false, answer_gap = false, changed = false;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned low = data[i] & 0x0f, high = data[i] >> 4;
        if (low < kWords.size()) {
            std::string_view word = kWords[low];
            if (high == 15) {
                answer += kSpaces[(low + i) % kSpaces.size()];
                answer_gap = true;
            }
            note += word;
            if (high == 14 && !changed) {
                answer += kWords[(low + 1 + i % (kWords.size() - 1)) % kWords.size()];
                changed = true;
            } else {
                answer += word;
            }
            words.push_back(word);
            gap_in_note.push_back(note_gap);
            gap_in_answer.push_back(answer_gap);
            note_gap = answer_gap = false;
        } else {
            std::string_view space = kSpaces[(low - kWords.size()) % kSpaces.size()];
            note += space;
            note_gap = true;
            if (high < 6) {
                answer += space;
                answer_gap = true;
            } else if (high < 10) {
                answer += kSpaces[high % kSpaces.size()];
                answer_gap = true;
            } // else the answer drops it
        }
    }
    if (has_indented_line(note) || has_indented_line(answer))
        return;
    check_pair(note, answer);
    bool forward = passes(note, answer);
    bool backward = passes(answer, note);
    if (changed) {
        VELM_FUZZ_CHECK(!forward && !backward);
        return;
    }
    bool expected = true;
    for (std::size_t k = 1; k < words.size(); ++k)
        if (ascii_alnum(words[k - 1]) && ascii_alnum(words[k]) && gap_in_note[k] != gap_in_answer[k])
            expected = false;
    VELM_FUZZ_CHECK(forward == expected);
    VELM_FUZZ_CHECK(backward == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        check_plain(data + 1, size - 1);
        return 0;
    }
    std::string_view text = velm::fuzz::as_text(data + 1, size - 1);
    auto cut = text.find('\0');
    std::string_view note = text.substr(0, cut);
    std::string_view answer = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    check_pair(note, answer);
    return 0;
}
