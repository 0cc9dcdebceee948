#include "app/desktop_setup.hpp"

#include <gtest/gtest.h>

namespace velm::app {
namespace {

TEST(StartupTextFile, FirstArgumentEndingInATextExtensionWhateverItsCase) {
    struct Case {
        ArgList args;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"velm-jotleaf"}, std::nullopt},
        {{"velm-jotleaf", "--silent"}, std::nullopt},
        {{"velm-jotleaf", "/home/u/Plan.MD"}, "/home/u/Plan.MD"},
        {{"velm-jotleaf", "NOTES.TXT"}, "NOTES.TXT"},
        {{"velm-jotleaf", "a.Markdown"}, "a.Markdown"},
        {{"velm-jotleaf", "a.markdown.bak", "b.txt"}, "b.txt"},
        {{"velm-jotleaf", "first.md", "second.md"}, "first.md"},
        {{"velm-jotleaf", "md"}, std::nullopt},
        {{"velm-jotleaf", ".md"}, ".md"},
        {{"velm-jotleaf", "relative/dir/x.txt"}, "relative/dir/x.txt"},
        // The program path itself is never taken, whatever it is called.
        {{"/opt/notes.md"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_startup_text_file(c.args), c.expected) << (c.args.size() > 1 ? c.args[1] : c.args[0]);
}

TEST(StartupTextFile, IsTakenOnce) {
    keep_startup_file("/tmp/a.md");
    EXPECT_EQ(take_startup_file(), "/tmp/a.md");
    EXPECT_EQ(take_startup_file(), std::nullopt);
    keep_startup_file(std::nullopt);
    EXPECT_EQ(take_startup_file(), std::nullopt);
}

} // namespace
} // namespace velm::app
