#include "updater/guarded_file.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velm::updater {
namespace {

namespace fs = std::filesystem;

TEST(GuardedFile, RemovesItsFileOnEveryWayOutAndIgnoresAMissingOne) {
    std::string pattern = (fs::temp_directory_path() / "velm-guard-XXXXXX").string();
    fs::path dir = ::mkdtemp(pattern.data());
    fs::path a = dir / "a.tmp", b = dir / "b.tmp", kept = dir / "kept.tmp";
    for (const auto& p : {a, b, kept})
        std::ofstream(p) << "x";
    {
        GuardedFile guard(a);
        GuardedFile moved(std::move(guard));
        EXPECT_TRUE(fs::exists(a));
    }
    EXPECT_FALSE(fs::exists(a));
    try {
        GuardedFile guard(b);
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(fs::exists(b));
    {
        GuardedFile guard(kept);
        EXPECT_EQ(guard.release(), kept);
    }
    EXPECT_TRUE(fs::exists(kept));
    remove_guarded_file(dir / "never-existed");
    { GuardedFile missing(dir / "gone"); }
    fs::remove_all(dir);
}

} // namespace
} // namespace velm::updater
