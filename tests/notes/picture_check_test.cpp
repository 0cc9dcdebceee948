// What a page may be handed as a picture: SVG trees that copy themselves past any bound, SVGs that
// load from elsewhere or wrap an over-large raster, formats whose headers are not read, and the
// files of the data folder judged as the asset scheme serves them.
#include "core/test_support.hpp"
#include "notes/picture_check.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace velm::notes {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

Bytes png(std::uint32_t w, std::uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<std::uint8_t>(v >> shift));
    b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return b;
}

std::string base64(const Bytes& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size())
            v |= std::uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < bytes.size())
            v |= bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

std::string svg(std::string_view body) {
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>" + std::string(body) +
           "</svg>";
}

// Nine levels of <g>, each holding ten <use> of the level below: a billion copies of a rectangle.
std::string use_bomb() {
    std::string body = "<defs><rect id='l0' width='1' height='1'/>";
    for (int level = 1; level <= 9; ++level) {
        body += "<g id='l" + std::to_string(level) + "'>";
        for (int i = 0; i < 10; ++i)
            body += "<use xlink:href='#l" + std::to_string(level - 1) + "'/>";
        body += "</g>";
    }
    return svg(body + "</defs><use href='#l9'/>");
}

std::string nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i)
        open += "<g>", close += "</g>";
    return svg(open + close);
}

std::string many(std::size_t count) {
    std::string body;
    for (std::size_t i = 0; i < count; ++i)
        body += "<rect/>";
    return svg(body);
}

std::string image(const std::string& href) { return svg("<image width='10' height='10' href='" + href + "'/>"); }

constexpr std::string_view kTooLarge = "图片尺寸无效或过大";
constexpr std::string_view kSvgRefused = "SVG 图片过于复杂或引用了外部内容";
constexpr std::string_view kInvalid = "图片为空或无效";

TEST(PictureCheck, HostileAndSoundPictures) {
    struct Case {
        std::string what;
        Bytes bytes;
        std::string extension;
        std::optional<PictureKind> kind; // when accepted
        std::string code;                // when refused
        std::string message;
    };
    const std::string small_png = "data:image/png;base64," + base64(png(10, 10));
    const std::string inner_svg = "data:image/svg+xml;base64," + base64(text_bytes(image(small_png)));
    const std::string inner_inner = "data:image/svg+xml;base64," + base64(text_bytes(image(inner_svg)));
    auto refused_svg = [](std::string what, std::string text, std::string extension = "svg") {
        return Case{std::move(what), text_bytes(text), std::move(extension), std::nullopt, "invalidImage",
                    std::string(kSvgRefused)};
    };
    auto sound_svg = [](std::string what, std::string text, std::string extension = "svg") {
        return Case{std::move(what), text_bytes(text), std::move(extension), PictureKind::svg, "", ""};
    };
    const std::vector<Case> cases = {
        refused_svg("use fan-out of a billion", use_bomb()),
        refused_svg("use fan-out under a .png name", use_bomb(), "png"),
        refused_svg("a use of its own ancestor", svg("<g id='a'><use href='#a'/></g>")),
        refused_svg("two uses of each other", svg("<use id='a' href='#b'/><use id='b' href='#a'/>")),
        refused_svg("patterns filling each other", svg("<pattern id='p' fill='url(#q)'/><pattern id='q' fill='url(#p)'/>")),
        refused_svg("nested past the depth", nested(static_cast<int>(kMaxSvgDepth) + 1)),
        refused_svg("more elements than the bound", many(kMaxSvgElements + 1)),
        refused_svg("a picture from the web", image("https://example.com/a.png")),
        refused_svg("a local file by xlink", svg("<image xlink:href='file:///etc/passwd'/>")),
        refused_svg("a relative file", image("other.png")),
        refused_svg("a fill from another file", svg("<rect fill='url(other.svg#g)'/>")),
        refused_svg("a style attribute's url", svg("<rect style=\"fill: url('https://x.test/p')\"/>")),
        refused_svg("a sheet that imports", svg("<style>@import 'https://x.test/a.css';</style>")),
        refused_svg("a sheet's url in CDATA", svg("<style><![CDATA[rect{fill:url(http://x.test/a)}]]></style>")),
        refused_svg("a linked style sheet", "<?xml-stylesheet href='https://x.test/a.css'?>" + svg("")),
        refused_svg("entities of entities", "<!DOCTYPE svg [<!ENTITY a 'aaaa'><!ENTITY b '&a;&a;&a;'>]>" + svg("<text>&b;</text>")),
        refused_svg("a parameter entity", "<!DOCTYPE svg [<!ENTITY % p 'x'>]>" + svg("")),
        refused_svg("an outside entity", "<!DOCTYPE svg [<!ENTITY a SYSTEM 'file:///etc/passwd'>]>" + svg("<text>&a;</text>")),
        refused_svg("a declared default attribute", "<!DOCTYPE svg [<!ATTLIST image href CDATA 'https://x.test/a.png'>]>" + svg("<image/>")),
        refused_svg("an entity used past the picture's bound", "<!DOCTYPE svg [<!ENTITY a '" + std::string(1000, 'a') + "'>]>" +
                                                                   svg("<text>" + [] {
                                                                       std::string uses;
                                                                       for (int i = 0; i < 9000; ++i)
                                                                           uses += "&a;";
                                                                       return uses;
                                                                   }() + "</text>")),
        refused_svg("an entity that names a web picture", "<!DOCTYPE svg [<!ENTITY u 'https://x.test/a.png'>]>" + svg("<image href='&u;'/>")),
        refused_svg("an entity never declared", svg("<text>&lol;</text>")),
        refused_svg("an html picture inside", svg("<foreignObject><img xmlns='http://www.w3.org/1999/xhtml' src='https://x.test/a.png'/></foreignObject>")),
        refused_svg("a tag left open", "<svg><g></svg>"),
        // Bytes named svg that are no drawing are refused as such, not as a drawing too complex.
        {"not markup at all", text_bytes("just some words"), "svg", std::nullopt, "invalidImage", std::string(kInvalid)},
        {"an HTML page named svg", text_bytes("<html><body></body></html>"), "svg", std::nullopt, "invalidImage", std::string(kInvalid)},
        {"empty under an .svg name", {}, "svg", std::nullopt, "invalidImage", std::string(kInvalid)},
        {"white space under an .svg name", text_bytes(" \r\n\t"), "svg", std::nullopt, "invalidImage", std::string(kInvalid)},
        {"a prolog and nothing else", text_bytes("\xEF\xBB\xBF<?xml version='1.0'?><!-- none -->"), "svg", std::nullopt, "invalidImage", std::string(kInvalid)},
        refused_svg("SVG in SVG in SVG", image(inner_inner)),
        refused_svg("a broken data address", image("data:image/png;base64,@@@@")),
        {"an over-large PNG wrapped", text_bytes(image("data:image/png;base64," + base64(png(20000, 20000)))), "svg",
         std::nullopt, "invalidImage", std::string(kTooLarge)},
        {"two PNGs over the limit together",
         text_bytes(svg("<image href='data:image/png;base64," + base64(png(5000, 5000)) + "'/><image href='data:image/png;base64," +
                        base64(png(5000, 5000)) + "'/>")),
         "svg", std::nullopt, "invalidImage", std::string(kTooLarge)},
        {"an over-large PNG in a sheet", text_bytes(svg("<style>rect{fill:url(\"data:image/png;base64," + base64(png(9000, 9000)) + "\")}</style>")),
         "svg", std::nullopt, "invalidImage", std::string(kTooLarge)},
        {"icon bytes", Bytes{0, 0, 1, 0, 1, 0, 16, 16, 0, 0}, "png", std::nullopt, "unsupportedImageFormat", "不支持的图片格式: ico"},
        {"cursor bytes", Bytes{0, 0, 2, 0, 1, 0, 16, 16, 0, 0}, "png", std::nullopt, "unsupportedImageFormat", "不支持的图片格式: ico"},
        {"tiff, Intel order", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}, "png", std::nullopt, "unsupportedImageFormat", "不支持的图片格式: tiff"},
        {"tiff, Motorola order", Bytes{'M', 'M', 0, 42, 0, 0, 0, 8}, "jpg", std::nullopt, "unsupportedImageFormat", "不支持的图片格式: tiff"},
        {"avif", text_bytes(std::string("\0\0\0\x1C" "ftypavif\0\0\0\0", 16)), "png", std::nullopt, "unsupportedImageFormat", "不支持的图片格式: avif"},
        {"heic", text_bytes(std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16)), "png", std::nullopt, "unsupportedImageFormat", "不支持的图片格式: heic"},
        {"jpeg xl", Bytes{0xFF, 0x0A, 0xFA, 0x1F}, "png", std::nullopt, "unsupportedImageFormat", "不支持的图片格式: jxl"},
        {"an over-large PNG alone", png(20000, 20000), "png", std::nullopt, "invalidImage", std::string(kTooLarge)},
        sound_svg("a plain drawing", "<?xml version='1.0' encoding='UTF-8'?>\n<!-- drawn by hand -->\n<!DOCTYPE svg PUBLIC "
                                     "'-//W3C//DTD SVG 1.1//EN' 'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd'>\n" +
                                         svg("<defs><linearGradient id='g'><stop offset='0'/></linearGradient></defs>"
                                             "<rect fill='url(#g)' style='stroke:url(\"#g\")'/><text>a &lt; b &#x4E2D; &amp;</text>"
                                             "<a href='#g'><circle r='3'/></a>")),
        // As a well-known drawing program writes its namespaces.
        sound_svg("entities for namespaces", "<?xml version='1.0'?>\n<!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' 'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd' [\n"
                                             "\t<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n\t<!ENTITY ns_xlink \"http://www.w3.org/1999/xlink\">\n]>\n"
                                             "<svg xmlns=\"&ns_svg;\" xmlns:xlink=\"&ns_xlink;\"><rect/></svg>"),
        sound_svg("entities for namespaces under a .png name", "<!DOCTYPE svg [<!ENTITY ns 'http://www.w3.org/2000/svg'>]><svg xmlns='&ns;'/>", "png"),
        sound_svg("a hundred uses of one shape", svg("<circle id='c' r='1'/>" + [] {
                      std::string uses;
                      for (int i = 0; i < 100; ++i)
                          uses += "<use href='#c' x='" + std::to_string(i) + "'/>";
                      return uses;
                  }())),
        sound_svg("at the depth", nested(static_cast<int>(kMaxSvgDepth) - 1)),
        sound_svg("a small PNG wrapped", image(small_png)),
        sound_svg("SVG in SVG", image(inner_svg)),
        sound_svg("a use of a missing id", svg("<use href='#nowhere'/>")),
        sound_svg("an SVG under a .png name", svg("<rect/>"), "png"),
        sound_svg("with a byte order mark", "\xEF\xBB\xBF" + svg("<rect/>")),
        {"a PNG under an .svg name", png(3, 2), "svg", PictureKind::png, "", ""},
        {"words under a .png name", text_bytes("just some words"), "png", std::nullopt, "", ""},
        {"empty under a .png name", {}, "png", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto checked = check_picture(c.bytes, c.extension);
        if (!c.code.empty()) {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().code, c.code);
            EXPECT_EQ(checked.error().message, c.message);
            continue;
        }
        ASSERT_TRUE(checked.has_value()) << checked.error().message;
        EXPECT_EQ(*checked, c.kind);
    }
}

TEST(PictureCheck, TheStoredNameFollowsTheBytes) {
    EXPECT_EQ(picture_extension(PictureKind::png, "gif"), "png");
    EXPECT_EQ(picture_extension(PictureKind::jpeg, "jpeg"), "jpeg");
    EXPECT_EQ(picture_extension(PictureKind::jpeg, "jpg"), "jpg");
    EXPECT_EQ(picture_extension(PictureKind::jpeg, "png"), "jpg");
    EXPECT_EQ(picture_extension(PictureKind::svg, "png"), "svg");
}

// The files a sync or a hand copy put in the data folder, judged as the asset scheme serves them.
TEST(PictureCheck, FilesAreJudgedByTheirBytesAndJudgedAgainWhenChanged) {
    test::TempDir dir;
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << text;
        return dir / name;
    };
    auto as_text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    EXPECT_FALSE(picture_file_may_be_drawn(write("bomb.svg", use_bomb())));
    EXPECT_FALSE(picture_file_may_be_drawn(write("wrapped.svg", image("data:image/png;base64," + base64(png(20000, 20000))))));
    EXPECT_FALSE(picture_file_may_be_drawn(write("large.txt", as_text(png(20000, 20000)))));
    EXPECT_FALSE(picture_file_may_be_drawn(write("icon.png", std::string("\0\0\1\0\1\0\x10\x10\0\0", 10))));
    EXPECT_TRUE(picture_file_may_be_drawn(write("fine.svg", svg("<rect/>"))));
    EXPECT_TRUE(picture_file_may_be_drawn(write("fine.png", as_text(png(640, 480)))));
    EXPECT_TRUE(picture_file_may_be_drawn(write("note.md", "# a note\n")));
    EXPECT_TRUE(picture_file_may_be_drawn(dir / "missing.png"));
    // A GIF's frames lie past the first mebibyte: the whole file is read for its verdict.
    std::string gif = std::string("GIF89a\x0A\0\x0A\0\0\0\0", 13);
    gif += std::string("\x21\xFE", 2);
    for (int i = 0; i < 5000; ++i)
        gif += std::string("\xFF", 1) + std::string(255, 'c');
    gif += std::string("\0", 1);
    gif += std::string("\x2C\0\0\0\0\x40\x9C\x40\x9C\0\x02\x02\x4C\x01\0\x3B", 16);
    ASSERT_GT(gif.size(), std::size_t{1} << 20);
    EXPECT_FALSE(picture_file_may_be_drawn(write("frames.gif", gif)));
    // A sound header before a sparse placeholder of gigabytes: past the bound the file is no
    // picture, whatever its header says; at the bound it is judged by its header as before.
    auto padded = write("padded.png", as_text(png(640, 480)));
    fs::resize_file(padded, std::uintmax_t(4) << 30);
    EXPECT_FALSE(picture_file_may_be_drawn(padded));
    fs::resize_file(padded, kMaxPictureFileBytes + 1);
    EXPECT_FALSE(picture_file_may_be_drawn(padded));
    fs::resize_file(padded, kMaxPictureFileBytes);
    EXPECT_TRUE(picture_file_may_be_drawn(padded));
    // The verdict is kept for the same file and made afresh once it changes.
    auto changing = write("changing.svg", svg("<rect/>"));
    EXPECT_TRUE(picture_file_may_be_drawn(changing));
    write("changing.svg", use_bomb());
    EXPECT_FALSE(picture_file_may_be_drawn(changing));
}

} // namespace
} // namespace velm::notes
