// The interface's Latin faces handed to fontconfig: the built stylesheet names each by the family
// the shell gives it, and fontconfig, loading the written configuration, finds each face under that
// family in its own file while every system face stays where it was.
#include "shell/bundled_fonts.hpp"

#include <cstdlib>
#include <filesystem>
#include <fontconfig/fontconfig.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace velm::shell;

namespace {

struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& leaf) {
        path = fs::temp_directory_path() / ("velm-fonts-" + std::to_string(::getpid())) / leaf;
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path.parent_path()); }
};

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The built interface's stylesheets, or nothing for the placeholder page of a build without the ui.
std::string built_css() {
    std::string css;
    for (const EmbeddedFile& file : builtin_assets().files)
        if (file.path.starts_with("/assets/") && file.path.ends_with(".css"))
            css += decompress_embedded(file).value();
    return css;
}

// The file and family fontconfig answers for a pattern, under `config`.
std::pair<std::string, std::string> match(FcConfig* config, const std::string& pattern_text) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text.c_str()));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(config, pattern, &result);
    std::pair<std::string, std::string> answer;
    FcChar8* value = nullptr;
    if (found && FcPatternGetString(found, FC_FILE, 0, &value) == FcResultMatch)
        answer.first = reinterpret_cast<const char*>(value);
    if (found && FcPatternGetString(found, FC_FAMILY, 0, &value) == FcResultMatch)
        answer.second = reinterpret_cast<const char*>(value);
    if (found)
        FcPatternDestroy(found);
    FcPatternDestroy(pattern);
    return answer;
}

class ScopedEnv {
  public:
    explicit ScopedEnv(const char* name) : m_name(name) {
        if (const char* v = std::getenv(name))
            m_old = v;
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace

TEST(BundledFonts, TheBuiltStylesheetTakesEachFaceFromFontconfigBeforeItsFile) {
    std::string css = built_css();
    if (css.empty())
        GTEST_SKIP() << "built without the interface";
    for (const BundledFace& face : bundled_faces()) {
        std::string wanted =
            "local(\"" + std::string(face.family) + "\"),url(/assets/" + std::string(face.stem) + "-";
        EXPECT_NE(css.find(wanted), std::string::npos) << wanted;
    }
}

TEST(BundledFonts, FontconfigFindsEachFaceUnderItsFamilyBesideTheSystemFaces) {
    if (built_css().empty())
        GTEST_SKIP() << "built without the interface";
    // A folder name that must be escaped in the configuration.
    TempDir dir("cache & <fonts>");
    auto written = write_bundled_fonts(builtin_assets(), dir.path, "fonts.conf");
    ASSERT_TRUE(written.has_value()) << written.error().message;
    ASSERT_TRUE(written->has_value());
    // A face cut short in the cache (a full disk, say) is written whole again on the next start.
    fs::path first = dir.path / (std::string(bundled_faces()[0].stem) + ".woff2");
    std::string whole = read_file(first);
    fs::resize_file(first, whole.size() / 2);
    ASSERT_TRUE(write_bundled_fonts(builtin_assets(), dir.path, "fonts.conf").has_value());
    EXPECT_EQ(read_file(first), whole);

    FcConfig* config = FcConfigCreate();
    ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>((*written)->c_str()), FcTrue));
    ASSERT_TRUE(FcConfigBuildFonts(config));
    for (const BundledFace& face : bundled_faces()) {
        auto [file, family] = match(config, std::string(face.family));
        EXPECT_EQ(file, (dir.path / (std::string(face.stem) + ".woff2")).string());
        EXPECT_EQ(family, face.family);
    }
    // The system's configuration is still in force: its faces are found, none of ours is a stand-in.
    auto [mono, mono_family] = match(config, "monospace");
    EXPECT_FALSE(mono.empty());
    EXPECT_EQ(mono.find(dir.path.string()), std::string::npos) << mono;
    FcConfigDestroy(config);
}

// The cache is only a cache: whatever stands in a file's place is replaced by the file, without
// being read past what the file should hold and without blocking on it.
TEST(BundledFonts, WhateverStandsInTheCachesPlaceIsReplacedUnread) {
    if (built_css().empty())
        GTEST_SKIP() << "built without the interface";
    const std::string face_name = std::string(bundled_faces()[0].stem) + ".woff2";
    struct Case {
        const char* name;
        void (*make)(const fs::path& at);
    };
    const Case cases[] = {
        {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
        {"a sparse file of 4 GiB", [](const fs::path& at) {
             std::ofstream(at).put('x');
             fs::resize_file(at, std::uintmax_t(4) << 30);
         }},
        {"a folder", [](const fs::path& at) { fs::create_directories(at / "inside"); }},
        {"a link to a file of the right bytes elsewhere", [](const fs::path& at) {
             fs::create_symlink(at.parent_path() / ".." / "elsewhere", at);
         }},
    };
    std::vector<std::pair<std::string, std::string>> expected; // name, bytes
    {
        TempDir reference("reference");
        auto made = write_bundled_fonts(builtin_assets(), reference.path, "fonts.conf");
        ASSERT_TRUE(made.has_value() && made->has_value());
        for (const std::string& name : {face_name, std::string("velm-fonts.conf")})
            expected.emplace_back(name, read_file(reference.path / name));
    }
    for (const auto& [name, reference_bytes] : expected) {
        // The configuration names the folder it is written for.
        std::string whole = reference_bytes;
        for (std::size_t at; (at = whole.find("/reference")) != std::string::npos;)
            whole.replace(at, 10, "/cache");
        for (const auto& c : cases) {
            TempDir dir("cache");
            std::ofstream(dir.path.parent_path() / "elsewhere") << whole;
            c.make(dir.path / name);
            // A stranger beside the cache's files, which fontconfig would open when it scans the folder.
            ASSERT_EQ(::mkfifo((dir.path / "stray.woff2").c_str(), 0600), 0);
            auto written = write_bundled_fonts(builtin_assets(), dir.path, "fonts.conf");
            ASSERT_TRUE(written.has_value()) << name << ", " << c.name << ": " << written.error().message;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path / name))) << name << ", " << c.name;
            EXPECT_EQ(read_file(dir.path / name), whole) << name << ", " << c.name;
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "stray.woff2"))) << name << ", " << c.name;
            EXPECT_EQ(read_file(dir.path.parent_path() / "elsewhere"), whole) << "a link's target is not written through";
        }
    }
}

TEST(BundledFonts, TheConfigurationIncludesTheOneTheEnvironmentNamedAndNeverItself) {
    if (built_css().empty())
        GTEST_SKIP() << "built without the interface";
    ScopedEnv keep("FONTCONFIG_FILE");
    TempDir dir("fonts");
    fs::path ours = dir.path / "velm-fonts.conf";
    struct Case {
        const char* named;
        std::string included;
    };
    for (const Case& c :
         {Case{nullptr, "fonts.conf"}, Case{"", "fonts.conf"},
          Case{"/etc/my&fonts.conf", "/etc/my&amp;fonts.conf"}, Case{ours.c_str(), "fonts.conf"}}) {
        if (c.named)
            ::setenv("FONTCONFIG_FILE", c.named, 1);
        else
            ::unsetenv("FONTCONFIG_FILE");
        ASSERT_TRUE(use_bundled_fonts(builtin_assets(), dir.path).has_value());
        EXPECT_STREQ(std::getenv("FONTCONFIG_FILE"), ours.c_str());
        EXPECT_NE(read_file(ours).find("<include ignore_missing=\"yes\">" + c.included + "</include>"),
                  std::string::npos)
            << (c.named ? c.named : "(unset)");
    }
}

TEST(BundledFonts, APageWithoutTheFacesLeavesFontconfigAlone) {
    ScopedEnv keep("FONTCONFIG_FILE");
    ::setenv("FONTCONFIG_FILE", "/etc/fonts/fonts.conf", 1);
    TempDir dir("none");
    EmbeddedAssets empty{};
    auto written = write_bundled_fonts(empty, dir.path / "fonts", "fonts.conf");
    ASSERT_TRUE(written.has_value());
    EXPECT_FALSE(written->has_value());
    EXPECT_FALSE(fs::exists(dir.path / "fonts"));
    ASSERT_TRUE(use_bundled_fonts(empty, dir.path / "fonts").has_value());
    EXPECT_STREQ(std::getenv("FONTCONFIG_FILE"), "/etc/fonts/fonts.conf");
}
