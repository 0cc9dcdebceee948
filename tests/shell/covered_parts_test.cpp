// Which parts of a page the application's always-on-top windows cover, in the page's own pixels.

#include "shell/shell_internal.hpp"

#include <gtest/gtest.h>

namespace velm::shell {
namespace {

TEST(CoveredParts, EachWindowIsCutToThePageAndTakenIntoItsPixels) {
    struct Case {
        const char* name;
        ScreenRect page;
        int scale;
        std::vector<ScreenRect> over;
        std::vector<ScreenRect> expected;
    };
    const ScreenRect page{100, 50, 800, 600};
    const Case cases[] = {
        {"nothing over it", page, 1, {}, {}},
        {"wholly inside", page, 1, {{300, 150, 200, 100}}, {{200, 100, 200, 100}}},
        {"over its right edge", page, 1, {{850, 40, 300, 200}}, {{750, 0, 50, 190}}},
        {"beside it, edge to edge", page, 1, {{900, 50, 200, 200}, {100, 650, 200, 10}}, {}},
        {"left of and above it", page, 1, {{0, 0, 90, 40}}, {}},
        {"larger than the page", page, 1, {{0, 0, 2000, 2000}}, {{0, 0, 800, 600}}},
        {"two windows, one missing", page, 1, {{0, 0, 50, 50}, {120, 60, 10, 10}}, {{20, 10, 10, 10}}},
        {"at scale 2, odd pixels rounded outwards", {200, 100, 1600, 1200}, 2, {{301, 201, 3, 3}}, {{50, 50, 2, 2}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(covered_parts(c.page, c.scale, c.over), c.expected) << c.name;
}

} // namespace
} // namespace velm::shell
