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
