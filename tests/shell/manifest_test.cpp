#include "shell/manifest.hpp"

#include <gtest/gtest.h>

namespace {

using namespace velm::shell;

TEST(Manifest, IdentityAndMainWindow) {
    EXPECT_EQ(manifest::identifier, "com.velm.jotleaf");
    EXPECT_EQ(manifest::product_name, "Velm 便签");
    EXPECT_EQ(manifest::version, "1.2.0");
    EXPECT_EQ(manifest::package_name, "velm-jotleaf");
    auto main = manifest::main_window();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Velm 便签");
    EXPECT_EQ(main.width, 1180);
    EXPECT_EQ(main.height, 760);
    EXPECT_EQ(main.min_width, 900);
    EXPECT_EQ(main.min_height, 620);
    EXPECT_TRUE(main.transparent);
    EXPECT_FALSE(main.decorations);
    EXPECT_FALSE(main.visible);
    EXPECT_TRUE(main.resizable);
    EXPECT_FALSE(main.always_on_top);
    EXPECT_FALSE(main.skip_taskbar);
    EXPECT_FALSE(main.x.has_value());
    EXPECT_EQ(manifest::plugin_config(),
              nlohmann::json::parse(R"({"cli":{"args":[],"description":"Velm 便签 - notes on your desktop"}})"));
}

TEST(Manifest, SemanticVersions) {
    auto v = manifest::parse_semver(manifest::version);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (manifest::SemVer{1, 2, 0, "", ""}));
    auto full = manifest::parse_semver("10.0.3-beta.1+build.5");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (manifest::SemVer{10, 0, 3, "beta.1", "build.5"}));
    for (const char* bad : {"1.2", "1.2.0.4", "01.2.0", "1.x.0", "", "1.2.0-", "1.2.0+", "-1.2.0", "1..0"})
        EXPECT_FALSE(manifest::parse_semver(bad)) << bad;
}

TEST(Manifest, DefaultWindowIcon) {
    const auto& icon = manifest::default_window_icon();
    EXPECT_EQ(icon.width, 256);
    EXPECT_EQ(icon.height, 256);
    ASSERT_EQ(icon.rgba.size(), 262144u);
    // A brown glyph with soft edges on a transparent ground.
    EXPECT_EQ(icon.rgba[3], 0);
    bool opaque = false, partial = false;
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        std::uint8_t a = icon.rgba[i + 3];
        if (a == 255) {
            opaque = true;
            EXPECT_EQ(icon.rgba[i], 121);
            EXPECT_EQ(icon.rgba[i + 1], 79);
            EXPECT_EQ(icon.rgba[i + 2], 39);
        }
        partial |= a > 0 && a < 255;
    }
    EXPECT_TRUE(opaque);
    EXPECT_TRUE(partial);
}

} // namespace
