#include "shell/assets.hpp"
#include "shell/command_call.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

using namespace velm::shell;
namespace fs = std::filesystem;

TEST(MimeType, ByExtensionWithoutCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},          {"/assets/index-1a.js", "text/javascript"},
        {"/assets/index-1a.CSS", "text/css"},  {"/a/b.woff2", "font/woff2"},
        {"/x.svg", "image/svg+xml"},           {"/x.PNG", "image/png"},
        {"/x.jpeg", "image/jpeg"},             {"/x.webp", "image/webp"},
        {"/x.wasm", "application/wasm"},       {"/x.json", "application/json"},
        {"/noext", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
        {"/x.", "application/octet-stream"},   {"/x.unknown", "application/octet-stream"},
    };
    for (auto [path, mime] : cases)
        EXPECT_EQ(mime_type_for(path), mime) << path;
}

TEST(PercentDecode, EscapesAndMalformedInput) {
    EXPECT_EQ(percent_decode("%2Fhome%2Fa%20b"), "/home/a b");
    EXPECT_EQ(percent_decode("%e4%be%bf"), "便");
    EXPECT_EQ(percent_decode("plain"), "plain");
    EXPECT_EQ(percent_decode("%2"), std::nullopt);
    EXPECT_EQ(percent_decode("%zz"), std::nullopt);
    EXPECT_EQ(percent_decode("a%00b"), std::nullopt);
}

TEST(HeaderNames, CompareWithoutCase) {
    Headers headers{{"X-Note-Id", "n1"}, {"content-type", "application/octet-stream"}};
    EXPECT_EQ(headers.count("x-note-id"), 1u);
    EXPECT_EQ(headers.count("X-NOTE-ID"), 1u);
    EXPECT_EQ(headers.count("x-note-i"), 0u);
    EXPECT_EQ(headers.count("Content-Type"), 1u);
    HeaderNameLess less;
    EXPECT_FALSE(less("ABC", "abc"));
    EXPECT_FALSE(less("abc", "ABC"));
    EXPECT_TRUE(less("abc", "abd"));
    EXPECT_TRUE(less("ab", "abc"));
}

class AssetPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        base = fs::canonical(fs::temp_directory_path()) / ("velm-assets-" + std::to_string(getpid()));
        fs::create_directories(base / "data" / "images" / "n1");
        fs::create_directories(base / "data" / "backgrounds");
        fs::create_directories(base / "data" / "images-evil");
        fs::create_directories(base / "outside");
        std::ofstream(base / "data" / "images" / "n1" / "a b.png") << "png";
        std::ofstream(base / "data" / "backgrounds" / "bg.jpg") << "jpg";
        std::ofstream(base / "data" / "images-evil" / "x.png") << "x";
        std::ofstream(base / "outside" / "secret.txt") << "s";
        std::ofstream(base / "data" / "config.json") << "{}";
        fs::create_symlink(base / "outside" / "secret.txt", base / "data" / "images" / "n1" / "out.png");
        fs::create_symlink(base / "outside", base / "data" / "images" / "dirlink");
        fs::create_symlink(base / "data" / "backgrounds" / "bg.jpg", base / "data" / "images" / "n1" / "in.jpg");
        roots = {base / "data" / "images", base / "data" / "backgrounds"};
    }
    void TearDown() override { fs::remove_all(base); }
    static std::string encode(const std::string& path) {
        std::string out;
        for (unsigned char c : path) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                out += static_cast<char>(c);
            } else {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                out += buf;
            }
        }
        return out;
    }
    fs::path base;
    std::vector<fs::path> roots;
};

TEST_F(AssetPaths, InsideRootsOnly) {
    std::string images = (base / "data" / "images").string();
    struct Case {
        std::string encoded;
        AssetCheck check;
    };
    const Case cases[] = {
        {encode(images + "/n1/a b.png"), AssetCheck::ok},
        {images + "/n1/a%20b.png", AssetCheck::ok},
        {encode((base / "data" / "backgrounds" / "bg.jpg").string()), AssetCheck::ok},
        {encode(images + "/n1/in.jpg"), AssetCheck::ok}, // a link that stays inside the roots
        {encode(images + "/n1/../../config.json"), AssetCheck::forbidden},
        {images + "/n1/%2E%2E/%2E%2E/config.json", AssetCheck::forbidden},
        {images + "%2F..%2F..%2Foutside%2Fsecret.txt", AssetCheck::forbidden},
        {encode(images + "/n1/out.png"), AssetCheck::forbidden},
        {encode(images + "/dirlink/secret.txt"), AssetCheck::forbidden},
        {encode((base / "data" / "images-evil" / "x.png").string()), AssetCheck::forbidden},
        {encode((base / "outside" / "secret.txt").string()), AssetCheck::forbidden},
        {encode(images), AssetCheck::forbidden}, // the root itself is no file inside it
        {encode(images + "/n1"), AssetCheck::not_found},
        {encode(images + "/n1/missing.png"), AssetCheck::not_found},
        {encode((base / "outside" / "missing.txt").string()), AssetCheck::forbidden},
        {"relative%2Fpath.png", AssetCheck::forbidden},
        {images + "/n1/a%2", AssetCheck::forbidden},
        {images + "/n1/a%00.png", AssetCheck::forbidden},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_asset_path(c.encoded, roots).check, c.check) << c.encoded;
    auto ok = resolve_asset_path(encode(images + "/n1/a b.png") + "?v=2", roots);
    EXPECT_EQ(ok.check, AssetCheck::ok);
    EXPECT_EQ(ok.file, base / "data" / "images" / "n1" / "a b.png");
    EXPECT_EQ(resolve_asset_path(encode(images + "/n1/a b.png"), {}).check, AssetCheck::forbidden);
}

TEST(EmbeddedAssets, BrotliRoundTripAndLookup) {
    const std::string texts[] = {"<!doctype html><title>x</title>", std::string(100000, 'a') + "end", ""};
    std::vector<std::string> packed;
    for (const auto& text : texts) {
        std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
        std::size_t size = out.size();
        ASSERT_TRUE(BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                          reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data())));
        out.resize(size);
        packed.push_back(out);
    }
    auto bytes = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
    const EmbeddedFile files[] = {
        {"/assets/big.js", bytes(packed[1]), packed[1].size(), texts[1].size()},
        {"/empty.txt", bytes(packed[2]), packed[2].size(), 0},
        {"/index.html", bytes(packed[0]), packed[0].size(), texts[0].size()},
    };
    EmbeddedAssets assets{files};
    for (std::size_t i = 0; i < 3; ++i) {
        const char* path = i == 0 ? "/index.html" : i == 1 ? "/assets/big.js" : "/empty.txt";
        const EmbeddedFile* file = find_embedded(assets, path);
        ASSERT_NE(file, nullptr) << path;
        auto body = decompress_embedded(*file);
        ASSERT_TRUE(body) << path;
        EXPECT_EQ(*body, texts[i]);
    }
    EXPECT_EQ(find_embedded(assets, "/index.htm"), nullptr);
    EXPECT_EQ(find_embedded(assets, "/Index.html"), nullptr);
    EXPECT_EQ(find_embedded(assets, "index.html"), nullptr);
    // A damaged stream is an error, not a short page.
    EmbeddedFile damaged{"/index.html", bytes(packed[0]), packed[0].size() / 2, texts[0].size()};
    EXPECT_FALSE(decompress_embedded(damaged));
}

TEST(EmbeddedAssets, BuiltInTableIsSortedAndHasTheEntryPage) {
    const auto& assets = builtin_assets();
    ASSERT_FALSE(assets.files.empty());
    for (std::size_t i = 1; i < assets.files.size(); ++i)
        EXPECT_LT(assets.files[i - 1].path, assets.files[i].path);
    const EmbeddedFile* index = find_embedded(assets, "/index.html");
    ASSERT_NE(index, nullptr);
    auto page = decompress_embedded(*index);
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<title>Velm 便签</title>"), std::string::npos);
    for (const auto& file : assets.files)
        EXPECT_TRUE(decompress_embedded(file)) << file.path;
}

} // namespace
