// The dialog of a start-up that cannot go on: the system's reason in the interface language.

#include "app/startup_failure.hpp"
#include "core/error.hpp"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace velm::app {
namespace {

TEST(StartupFailureDialog, TheSystemsReasonReadsInTheInterfaceLanguage) {
    struct Case {
        UiLanguage language;
        const char* reason;
    };
    const Case cases[] = {
        {UiLanguage::SimplifiedChinese, "路径中有一项不是文件夹"},
        {UiLanguage::TraditionalChinese, "路徑中有一項不是資料夾"},
        {UiLanguage::English, "A part of the path is not a folder"},
    };
    // As the data folder's creation reports a file where a folder should be.
    const std::string failure = "无法创建数据目录「/home/u/not-a-folder/notes」: " + os_error_text(ENOTDIR);
    for (const Case& c : cases) {
        auto text = startup_failure_text(failure, c.language, "/home/u/.config/velm-jotleaf/config.json", "/home/u/x");
        EXPECT_NE(text.details.find(c.reason), std::string::npos) << text.details;
        EXPECT_EQ(text.details.find("os error"), std::string::npos) << text.details;
        EXPECT_EQ(text.details.find(std::strerror(ENOTDIR)), std::string::npos) << text.details;
        EXPECT_NE(text.details.find("/home/u/.config/velm-jotleaf/config.json"), std::string::npos);
    }
}

} // namespace
} // namespace velm::app
