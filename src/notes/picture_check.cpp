#include "notes/picture_check.hpp"

#include "core/file_calls.hpp"
#include "notes/picture_header.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace velm::notes {

namespace {

using Bytes = std::span<const std::uint8_t>;

AppError too_large() { return new_app_error("invalidImage", "图片尺寸无效或过大"); }
AppError svg_refused() { return new_app_error("invalidImage", "SVG 图片过于复杂或引用了外部内容"); }
// Bytes named SVG that hold no drawing at all: nothing, white space, words, another document.
AppError picture_invalid() { return new_app_error("invalidImage", "图片为空或无效"); }
AppError format_refused(std::string_view name) {
    return new_app_error_owned("unsupportedImageFormat", "不支持的图片格式: " + std::string(name));
}

bool starts_with(Bytes bytes, std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// Formats a page decodes without a header read here: their name, or empty.
std::string_view unread_format(Bytes b) {
    if (b.size() >= 6 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0 && (b[4] | b[5]) != 0)
        return "ico";
    if (starts_with(b, std::string_view("II*\0", 4)) || starts_with(b, std::string_view("MM\0*", 4)) ||
        starts_with(b, std::string_view("II+\0", 4)) || starts_with(b, std::string_view("MM\0+", 4)))
        return "tiff";
    if (starts_with(b, "ftyp", 4) && b.size() >= 12) {
        static constexpr std::array<std::string_view, 10> kBrands = {"avif", "avis", "heic", "heix", "heim",
                                                                     "heis", "hevc", "hevx", "mif1", "msf1"};
        std::string_view brand(reinterpret_cast<const char*>(b.data() + 8), 4);
        if (std::find(kBrands.begin(), kBrands.end(), brand) != kBrands.end())
            return brand.starts_with("avi") ? "avif" : "heic";
    }
    if (starts_with(b, "\xFF\x0A") || starts_with(b, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12)))
        return "jxl";
    return {};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string ascii_lower_copy(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view local_name(std::string_view name) {
    auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

struct Budget {
    std::uint64_t pixels = 0; // of every raster embedded, at any level
};

Result<std::optional<PictureKind>> check_at(Bytes bytes, std::string_view lower_extension, int nesting,
                                            Budget& budget);

// The bytes of a data: address, or nullopt when it is not one.
std::optional<std::string> data_address_bytes(std::string_view address, bool& svg) {
    std::size_t comma = address.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    std::string header = ascii_lower_copy(address.substr(5, comma - 5));
    svg = header.starts_with("image/svg+xml");
    std::string_view payload = address.substr(comma + 1);
    std::string out;
    if (header.ends_with(";base64")) {
        std::uint32_t bits = 0;
        int count = 0;
        for (char c : payload) {
            int v;
            if (c >= 'A' && c <= 'Z')
                v = c - 'A';
            else if (c >= 'a' && c <= 'z')
                v = c - 'a' + 26;
            else if (c >= '0' && c <= '9')
                v = c - '0' + 52;
            else if (c == '+' || c == '-')
                v = 62;
            else if (c == '/' || c == '_')
                v = 63;
            else if (c == '=' || is_space(c))
                continue;
            else
                return std::nullopt;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            if (++count == 4) {
                out.push_back(static_cast<char>(bits >> 16));
                out.push_back(static_cast<char>(bits >> 8));
                out.push_back(static_cast<char>(bits));
                bits = 0;
                count = 0;
            }
        }
        if (count == 2)
            out.push_back(static_cast<char>(bits >> 4));
        else if (count == 3) {
            out.push_back(static_cast<char>(bits >> 10));
            out.push_back(static_cast<char>(bits >> 2));
        }
        return out;
    }
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (payload[i] == '%' && i + 2 < payload.size() && hex(payload[i + 1]) >= 0 && hex(payload[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(payload[i + 1]) * 16 + hex(payload[i + 2])));
            i += 2;
        } else {
            out.push_back(payload[i]);
        }
    }
    return out;
}

// An SVG read as XML by the few rules a page's parser keeps, with every bound held as it reads.
class SvgReader {
public:
    SvgReader(std::string_view text, int nesting, Budget& budget) : m_s(text), m_nesting(nesting), m_budget(budget) {}

    Result<> read() {
        if (m_s.size() > kMaxSvgBytes)
            return fail(svg_refused());
        if (m_s.starts_with("\xEF\xBB\xBF"))
            m_at = 3;
        bool root_seen = false;
        while (true) {
            skip_space();
            if (m_at >= m_s.size())
                break;
            if (m_s[m_at] != '<')
                return fail(root_seen ? svg_refused() : picture_invalid()); // text outside the root
            if (VELM_TRY(skip_markup()))
                continue;
            if (root_seen)
                return fail(svg_refused());
            VELM_TRY(read_element_tree());
            root_seen = true;
        }
        if (!root_seen || m_elements.empty() || m_root_name != "svg")
            return fail(picture_invalid());
        return count_drawn();
    }

private:
    struct Element {
        std::vector<std::size_t> deps;      // children, then what it references once resolved
        std::vector<std::string> refs;      // ids it names by "#id" or url(#id)
    };

    void skip_space() {
        while (m_at < m_s.size() && is_space(m_s[m_at]))
            ++m_at;
    }

    // A comment, the XML declaration or a document type: true when one was skipped. A style sheet
    // linked by an instruction is an outside load and refuses the picture.
    Result<bool> skip_markup() {
        std::string_view rest = m_s.substr(m_at);
        if (rest.starts_with("<!--")) {
            auto end = rest.find("-->", 4);
            if (end == std::string_view::npos)
                return fail(svg_refused());
            m_at += end + 3;
            return true;
        }
        if (rest.starts_with("<?")) {
            auto end = rest.find("?>");
            if (end == std::string_view::npos)
                return fail(svg_refused());
            std::string_view target = rest.substr(2, std::min<std::size_t>(end - 2, 4));
            if (target != "xml" && !(target.size() == 4 && target.starts_with("xml") && is_space(target[3])))
                return fail(svg_refused());
            m_at += end + 2;
            return true;
        }
        if (rest.starts_with("<!DOCTYPE") || rest.starts_with("<!doctype")) {
            auto end = rest.find('>');
            auto bracket = rest.find('[');
            if (end == std::string_view::npos)
                return fail(svg_refused());
            if (bracket == std::string_view::npos || bracket > end) {
                m_at += end + 1;
                return true;
            }
            auto close = rest.find(']', bracket);
            if (close == std::string_view::npos)
                return fail(svg_refused());
            VELM_TRY(read_entities(rest.substr(bracket + 1, close - bracket - 1)));
            std::size_t after = close + 1;
            while (after < rest.size() && is_space(rest[after]))
                ++after;
            if (after >= rest.size() || rest[after] != '>')
                return fail(svg_refused());
            m_at += after + 1;
            return true;
        }
        return false;
    }

    // The internal subset drawing programs write: general entities that stand for plain text (a
    // namespace's name, mostly). One that names another entity, a parameter entity, an outside
    // entity or any other declaration could stand for a billion of anything or load from elsewhere.
    Result<> read_entities(std::string_view subset) {
        std::size_t at = 0;
        auto space = [&] {
            while (at < subset.size() && is_space(subset[at]))
                ++at;
        };
        while (true) {
            space();
            if (at >= subset.size())
                return {};
            std::string_view rest = subset.substr(at);
            if (rest.starts_with("<!--")) {
                auto end = rest.find("-->");
                if (end == std::string_view::npos)
                    return fail(svg_refused());
                at += end + 3;
                continue;
            }
            if (!rest.starts_with("<!ENTITY") || m_entities.size() >= kMaxEntities)
                return fail(svg_refused());
            at += 8;
            space();
            std::size_t name_start = at;
            while (at < subset.size() && !is_space(subset[at]) && subset[at] != '%' && subset[at] != '"' && subset[at] != '\'')
                ++at;
            std::string name(subset.substr(name_start, at - name_start));
            space();
            if (name.empty() || at >= subset.size() || (subset[at] != '"' && subset[at] != '\''))
                return fail(svg_refused()); // a parameter entity, SYSTEM or PUBLIC
            char quote = subset[at++];
            auto end = subset.find(quote, at);
            if (end == std::string_view::npos || end - at > kMaxEntityBytes)
                return fail(svg_refused());
            std::string_view value = subset.substr(at, end - at);
            if (value.find_first_of("&%<") != std::string_view::npos)
                return fail(svg_refused());
            at = end + 1;
            space();
            if (at >= subset.size() || subset[at] != '>')
                return fail(svg_refused());
            ++at;
            m_entities.try_emplace(std::move(name), value);
        }
    }

    // Text between tags with its character references decoded; a named entity other than the
    // five of XML has no declaration to come from.
    Result<std::string> decode(std::string_view text) {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '&') {
                out.push_back(text[i]);
                continue;
            }
            auto end = text.find(';', i);
            if (end == std::string_view::npos || end - i > 12)
                return fail(svg_refused());
            std::string_view name = text.substr(i + 1, end - i - 1);
            if (name == "lt")
                out.push_back('<');
            else if (name == "gt")
                out.push_back('>');
            else if (name == "amp")
                out.push_back('&');
            else if (name == "quot")
                out.push_back('"');
            else if (name == "apos")
                out.push_back('\'');
            else if (auto entity = m_entities.find(std::string(name)); entity != m_entities.end()) {
                // Each use is a copy: all of them together stay within the picture's own bound.
                m_expanded += entity->second.size();
                if (m_expanded > kMaxSvgBytes)
                    return fail(svg_refused());
                out.append(entity->second);
            }
            else if (name.starts_with('#') && name.size() > 1) {
                // Only ASCII matters to the checks; anything else stands as a placeholder.
                unsigned long code = 0;
                bool hex = name[1] == 'x' || name[1] == 'X';
                std::string_view digits = name.substr(hex ? 2 : 1);
                if (digits.empty())
                    return fail(svg_refused());
                for (char c : digits) {
                    int v = c >= '0' && c <= '9'               ? c - '0'
                            : hex && c >= 'a' && c <= 'f'      ? c - 'a' + 10
                            : hex && c >= 'A' && c <= 'F'      ? c - 'A' + 10
                                                               : -1;
                    if (v < 0)
                        return fail(svg_refused());
                    code = std::min<unsigned long>(code * (hex ? 16 : 10) + static_cast<unsigned long>(v), 0x110000);
                }
                out.push_back(code > 0 && code < 0x80 ? static_cast<char>(code) : '?');
            } else {
                return fail(svg_refused());
            }
            i = end;
        }
        return out;
    }

    // A reference a page follows: a fragment of this picture is counted, a data: address checked
    // as a picture of its own, anything else (a file, a web address) refused.
    Result<> reference(std::size_t element, std::string_view address) {
        address = trim(address);
        if (address.empty())
            return {};
        if (address.front() == '#') {
            m_elements[element].refs.emplace_back(address.substr(1));
            return {};
        }
        if (address.size() >= 5 && ascii_lower_copy(address.substr(0, 5)) == "data:") {
            bool svg = false;
            auto bytes = data_address_bytes(address, svg);
            if (!bytes)
                return fail(svg_refused());
            auto span = Bytes(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
            VELM_TRY(check_at(span, svg ? "svg" : "", m_nesting + 1, m_budget));
            return {};
        }
        return fail(svg_refused());
    }

    // Every url(…) in a presentation attribute, a style attribute or a style sheet, and no
    // @import, which loads a sheet from elsewhere.
    Result<> style_references(std::size_t element, std::string_view text) {
        std::string lower = ascii_lower_copy(text);
        if (lower.find("@import") != std::string::npos)
            return fail(svg_refused());
        std::size_t at = 0;
        while ((at = lower.find("url(", at)) != std::string::npos) {
            std::size_t end = lower.find(')', at);
            if (end == std::string::npos)
                return fail(svg_refused());
            std::string_view inner = trim(std::string_view(text).substr(at + 4, end - at - 4));
            if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') && inner.back() == inner.front())
                inner = inner.substr(1, inner.size() - 2);
            VELM_TRY(reference(element, inner));
            at = end;
        }
        return {};
    }

    Result<std::string_view> name_at() {
        std::size_t start = m_at;
        while (m_at < m_s.size() && !is_space(m_s[m_at]) && m_s[m_at] != '>' && m_s[m_at] != '/' &&
               m_s[m_at] != '=' && m_s[m_at] != '<')
            ++m_at;
        if (m_at == start)
            return fail(svg_refused());
        return m_s.substr(start, m_at - start);
    }

    // The root element and everything in it, without recursion: the depth is a bound, not the stack.
    Result<> read_element_tree() {
        std::vector<std::pair<std::string_view, std::size_t>> open; // name, element
        do {
            if (m_at >= m_s.size())
                return fail(svg_refused());
            std::string_view rest = m_s.substr(m_at);
            if (rest.starts_with("</")) {
                m_at += 2;
                auto name = VELM_TRY(name_at());
                skip_space();
                if (m_at >= m_s.size() || m_s[m_at] != '>' || open.empty() || open.back().first != name)
                    return fail(svg_refused());
                ++m_at;
                open.pop_back();
                continue;
            }
            if (rest.starts_with("<![CDATA[")) {
                auto end = rest.find("]]>");
                if (end == std::string_view::npos || open.empty())
                    return fail(svg_refused());
                if (local_name(open.back().first) == "style")
                    VELM_TRY(style_references(open.back().second, rest.substr(9, end - 9)));
                m_at += end + 3;
                continue;
            }
            if (rest.starts_with("<!") || rest.starts_with("<?")) {
                if (rest.starts_with("<!D") || rest.starts_with("<!d") || !VELM_TRY(skip_markup()))
                    return fail(svg_refused());
                continue;
            }
            if (rest.starts_with('<')) {
                ++m_at;
                auto name = VELM_TRY(name_at());
                if (m_elements.size() >= kMaxSvgElements || open.size() >= kMaxSvgDepth)
                    return fail(svg_refused());
                std::size_t index = m_elements.size();
                m_elements.emplace_back();
                if (!open.empty())
                    m_elements[open.back().second].deps.push_back(index);
                else
                    m_root_name = local_name(name);
                bool closed = VELM_TRY(read_attributes(index));
                if (!closed)
                    open.emplace_back(name, index);
                continue;
            }
            // Text: only its references matter, and only a style sheet's say more.
            auto end = rest.find('<');
            if (end == std::string_view::npos)
                return fail(svg_refused());
            auto text = VELM_TRY(decode(rest.substr(0, end)));
            if (!open.empty() && local_name(open.back().first) == "style")
                VELM_TRY(style_references(open.back().second, text));
            m_at += end;
        } while (!open.empty());
        return {};
    }

    // Attributes up to the tag's end; true when the tag closed itself.
    Result<bool> read_attributes(std::size_t element) {
        while (true) {
            skip_space();
            if (m_at >= m_s.size())
                return fail(svg_refused());
            if (m_s[m_at] == '>') {
                ++m_at;
                return false;
            }
            if (m_s.substr(m_at).starts_with("/>")) {
                m_at += 2;
                return true;
            }
            auto name = VELM_TRY(name_at());
            skip_space();
            if (m_at >= m_s.size() || m_s[m_at] != '=')
                return fail(svg_refused());
            ++m_at;
            skip_space();
            if (m_at >= m_s.size() || (m_s[m_at] != '"' && m_s[m_at] != '\''))
                return fail(svg_refused());
            char quote = m_s[m_at++];
            auto end = m_s.find(quote, m_at);
            if (end == std::string_view::npos)
                return fail(svg_refused());
            std::string_view raw = m_s.substr(m_at, end - m_at);
            if (raw.find('<') != std::string_view::npos)
                return fail(svg_refused());
            m_at = end + 1;
            auto value = VELM_TRY(decode(raw));
            std::string lower_name = ascii_lower_copy(name);
            std::string_view local = local_name(lower_name);
            if (local == "href" || lower_name == "src")
                VELM_TRY(reference(element, value));
            else if (lower_name == "id")
                m_ids.try_emplace(value, element); // the first of an id is the one a page finds
            else if (lower_name.starts_with("xmlns"))
                continue; // a namespace's name is no load
            else
                VELM_TRY(style_references(element, value));
        }
    }

    // What a page draws: each element once for itself and once more for every copy a reference
    // makes of it, through any chain of references; a reference that leads back into itself is refused.
    Result<> count_drawn() {
        for (auto& element : m_elements)
            for (const auto& id : element.refs)
                if (auto it = m_ids.find(id); it != m_ids.end())
                    element.deps.push_back(it->second);
        std::vector<std::uint8_t> state(m_elements.size(), 0);
        std::vector<std::uint64_t> drawn(m_elements.size(), 0);
        struct Frame {
            std::size_t node;
            std::size_t next;
        };
        std::vector<Frame> stack{{0, 0}};
        state[0] = 1;
        constexpr std::uint64_t cap = kMaxSvgDrawnElements + 1;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const auto& deps = m_elements[frame.node].deps;
            if (frame.next < deps.size()) {
                std::size_t dep = deps[frame.next++];
                if (state[dep] == 1)
                    return fail(svg_refused());
                if (state[dep] == 0) {
                    state[dep] = 1;
                    stack.push_back({dep, 0});
                }
                continue;
            }
            std::uint64_t total = 1;
            for (std::size_t dep : deps)
                total = std::min(cap, total + drawn[dep]);
            drawn[frame.node] = total;
            state[frame.node] = 2;
            stack.pop_back();
        }
        if (drawn[0] > kMaxSvgDrawnElements)
            return fail(svg_refused());
        return {};
    }

    std::string_view m_s;
    std::size_t m_at = 0;
    int m_nesting;
    Budget& m_budget;
    std::vector<Element> m_elements;
    std::unordered_map<std::string, std::size_t> m_ids;
    std::string_view m_root_name;
    std::map<std::string, std::string, std::less<>> m_entities;
    std::size_t m_expanded = 0;
    static constexpr std::size_t kMaxEntities = 64;
    static constexpr std::size_t kMaxEntityBytes = 1024;
};

// The root element's name, when the bytes are markup that starts with one.
bool looks_like_svg(Bytes bytes) {
    std::string_view s(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 4096));
    if (s.starts_with("\xEF\xBB\xBF"))
        s.remove_prefix(3);
    while (true) {
        s = trim(s);
        if (s.starts_with("<?") || s.starts_with("<!")) {
            bool comment = s.starts_with("<!--");
            auto end = s.find(comment ? "-->" : ">");
            if (end == std::string_view::npos)
                return false;
            // A document type's internal subset holds declarations of its own.
            if (auto bracket = s.find('['); !comment && s.starts_with("<!D") && bracket < end) {
                auto close = s.find("]", bracket);
                end = close == std::string_view::npos ? std::string_view::npos : s.find('>', close);
                if (end == std::string_view::npos)
                    return false;
            }
            s.remove_prefix(end + (comment ? 3 : 1));
            continue;
        }
        if (!s.starts_with('<'))
            return false;
        s.remove_prefix(1);
        std::size_t end = 0;
        while (end < s.size() && !is_space(s[end]) && s[end] != '>' && s[end] != '/')
            ++end;
        return local_name(s.substr(0, end)) == "svg";
    }
}

Result<std::optional<PictureKind>> check_at(Bytes bytes, std::string_view lower_extension, int nesting,
                                            Budget& budget) {
    DeclaredPicture declared{};
    switch (read_picture_header(bytes, &declared)) {
    case PictureHeader::refused:
        return fail(too_large());
    case PictureHeader::fits: {
        budget.pixels += declared.width * declared.height;
        if (budget.pixels > kMaxPicturePixels)
            return fail(too_large());
        switch (declared.format) {
        case PictureFormat::png:
            return PictureKind::png;
        case PictureFormat::jpeg:
            return PictureKind::jpeg;
        case PictureFormat::gif:
            return PictureKind::gif;
        case PictureFormat::webp:
            return PictureKind::webp;
        case PictureFormat::bmp:
            return PictureKind::bmp;
        }
        return std::nullopt;
    }
    case PictureHeader::unknown:
        break;
    }
    if (auto name = unread_format(bytes); !name.empty())
        return fail(format_refused(name));
    if (lower_extension == "svg" || looks_like_svg(bytes)) {
        if (nesting >= kMaxSvgNesting)
            return fail(svg_refused());
        SvgReader reader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), nesting, budget);
        VELM_TRY(reader.read());
        return PictureKind::svg;
    }
    return std::nullopt;
}

} // namespace

Result<std::optional<PictureKind>> check_picture(std::span<const std::uint8_t> bytes, std::string_view lower_extension) {
    Budget budget;
    return check_at(bytes, lower_extension, 0, budget);
}

std::string_view picture_extension(PictureKind kind, std::string_view given) {
    switch (kind) {
    case PictureKind::png:
        return "png";
    case PictureKind::jpeg:
        return given == "jpg" || given == "jpeg" ? given : "jpg";
    case PictureKind::gif:
        return "gif";
    case PictureKind::webp:
        return "webp";
    case PictureKind::bmp:
        return "bmp";
    case PictureKind::svg:
        return "svg";
    }
    return given;
}

namespace {

struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t seconds;
    long nanoseconds;
    auto operator<=>(const FileIdentity&) const = default;
};

// A GIF's frames and an SVG's tree are read whole; the other rasters declare their size within
// their first bytes, a JPEG after the segments before its frame header.
constexpr std::size_t kFileHead = 1u << 20;
constexpr std::size_t kMaxFileRead = 64u << 20;

// Up to `want` bytes from `fd` onward, fewer at the file's end or on a failed read.
std::vector<std::uint8_t> read_up_to(int fd, std::size_t want) {
    std::vector<std::uint8_t> bytes(want);
    std::size_t filled = 0;
    while (filled < want) {
        ssize_t n = read_some_fd(fd, bytes.data() + filled, want - filled);
        if (n <= 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

bool judge_file(const std::filesystem::path& file, std::size_t size) {
    // Without blocking, and only what is a regular file once opened: a pipe put at the name since
    // it was looked at would hold the caller (the main loop) until some writer came.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true; // what cannot be read cannot be drawn either
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return true; // nor served: the asset scheme serves regular files only
    std::vector<std::uint8_t> bytes = read_up_to(fd, std::min(size, kFileHead));
    std::string extension = ascii_lower_copy(file.extension().string());
    if (!extension.empty())
        extension.erase(0, 1);
    bool whole = bytes.size() >= size;
    auto verdict = check_picture(bytes, extension);
    if (whole)
        return verdict.has_value();
    bool needs_all = starts_with(bytes, "GIF8") || extension == "svg" || looks_like_svg(bytes) ||
                     (!verdict && starts_with(bytes, "\xFF\xD8\xFF"));
    if (!needs_all)
        return verdict.has_value();
    if (size > kMaxFileRead)
        return false;
    std::vector<std::uint8_t> rest = read_up_to(fd, size - bytes.size());
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return check_picture(bytes, extension).has_value();
}

} // namespace

bool picture_file_may_be_drawn(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPictureFileBytes)
        return false;
    FileIdentity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    static std::mutex mutex;
    static std::map<std::pair<std::string, FileIdentity>, bool> verdicts;
    auto key = std::make_pair(file.native(), identity);
    {
        std::lock_guard lock(mutex);
        if (auto it = verdicts.find(key); it != verdicts.end())
            return it->second;
    }
    bool verdict = judge_file(file, static_cast<std::size_t>(st.st_size));
    std::lock_guard lock(mutex);
    if (verdicts.size() >= 4096)
        verdicts.clear();
    verdicts.emplace(std::move(key), verdict);
    return verdict;
}

} // namespace velm::notes
