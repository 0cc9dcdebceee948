// The tree checksum the hostile-path tables lean on: it must see a change to any file, also one
// that a link beside it names, and never open a pipe.
#include "core/test_support.hpp"
#include "core/tree_checksum.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velm {
namespace {
namespace fs = std::filesystem;

TEST(TreeChecksum, SeesEveryEntryByItsOwnName) {
    test::TempDir dir;
    test::write_text(dir / "victim.md", "keep me");
    fs::create_symlink(dir / "victim.md", dir / "a-link.md");
    fs::create_symlink(dir / "victim.md", dir / "z-link.md");
    fs::create_directories(dir / "skipped");
    test::write_text(dir / "skipped" / "inside.md", "x");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    test::Tree before = test::tree_of(dir.path(), dir / "skipped");
    EXPECT_EQ(before.size(), 4u);
    EXPECT_TRUE(before.at("a-link.md").ends_with(" link " + (dir / "victim.md").string()));
    EXPECT_TRUE(before.at("victim.md").find(" file ") != std::string::npos);

    test::write_text(dir / "victim.md", "changed");
    test::write_text(dir / "skipped" / "inside.md", "changed too");
    EXPECT_EQ(test::changed_paths(before, test::tree_of(dir.path(), dir / "skipped")),
              std::set<std::string>{"victim.md"});
}

} // namespace
} // namespace velm
