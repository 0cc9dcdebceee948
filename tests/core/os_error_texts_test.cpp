#include "core/error.hpp"
#include "core/os_error_texts.hpp"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace velm {
namespace {

constexpr UiLanguage k_languages[] = {UiLanguage::SimplifiedChinese, UiLanguage::English, UiLanguage::TraditionalChinese};

// The common reasons have a text of the application's own in each language.
TEST(OsErrorTexts, TheCommonReasonsHaveTheirOwnTextInEachLanguage) {
    struct Case {
        int err;
        const char* simplified;
        const char* english;
        const char* traditional;
    };
    const Case cases[] = {
        {ENOSPC, "磁盘空间不足", "No space left on the disk", "磁碟空間不足"},
        {EACCES, "没有访问权限", "Permission denied", "沒有存取權限"},
        {EROFS, "文件系统为只读", "Read-only file system", "檔案系統為唯讀"},
        {ENOENT, "文件或文件夹不存在", "No such file or folder", "檔案或資料夾不存在"},
        {ENOTDIR, "路径中有一项不是文件夹", "A part of the path is not a folder", "路徑中有一項不是資料夾"},
        {EISDIR, "这是一个文件夹，不是文件", "It is a folder, not a file", "這是一個資料夾，不是檔案"},
        {EINVAL, "参数无效", "Invalid argument", "引數無效"},
        {EMFILE, "打开的文件过多", "Too many open files", "開啟的檔案過多"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test_hooks::own_os_error_text(c.err, UiLanguage::SimplifiedChinese), c.simplified) << c.err;
        EXPECT_EQ(test_hooks::own_os_error_text(c.err, UiLanguage::English), c.english) << c.err;
        EXPECT_EQ(test_hooks::own_os_error_text(c.err, UiLanguage::TraditionalChinese), c.traditional) << c.err;
        // English is the application's own everywhere; a Chinese text is the system's translation
        // where it is installed, else the application's, never the untranslated system text.
        EXPECT_EQ(os_error_description(c.err, UiLanguage::English), c.english) << c.err;
        for (UiLanguage chinese : {UiLanguage::SimplifiedChinese, UiLanguage::TraditionalChinese})
            EXPECT_NE(os_error_description(c.err, chinese), std::strerror(c.err)) << c.err;
    }
}

// A message as the core writes it, with the system's reason in it, reads in the interface
// language with no "(os error N)" left; the rest of the message is kept as it is.
TEST(OsErrorTexts, MessagesLoseTheSystemsFormAndKeepTheirOwnWords) {
    for (UiLanguage language : k_languages) {
        struct Case {
            std::string message;
            std::string expected;
        };
        const Case cases[] = {
            {app_error_from_errno(EINVAL).message, os_error_description(EINVAL, language)},
            {"无法创建数据目录「/m/notes」: " + os_error_text(ENOTDIR),
             "无法创建数据目录「/m/notes」: " + os_error_description(ENOTDIR, language)},
            {"copy: " + os_error_text(ENOSPC) + "; clean up: " + os_error_text(EROFS),
             "copy: " + os_error_description(ENOSPC, language) + "; clean up: " + os_error_description(EROFS, language)},
            {"no system reason here", "no system reason here"},
            {"a mark without a number (os error x)", "a mark without a number (os error x)"},
            {"an unclosed mark (os error 22", "an unclosed mark (os error 22"},
        };
        for (const Case& c : cases)
            EXPECT_EQ(localize_os_errors(c.message, language), c.expected) << c.message;
        // A rare reason: no "(os error", and no untranslated text in a Chinese dialog.
        const std::string rare = localize_os_errors(os_error_text(ELOOP), language);
        EXPECT_EQ(rare.find("os error"), std::string::npos) << rare;
        if (language != UiLanguage::English) {
            EXPECT_EQ(rare.find(std::strerror(ELOOP)), std::string::npos) << rare;
        } else {
            EXPECT_EQ(rare, std::strerror(ELOOP));
        }
    }
}

} // namespace
} // namespace velm
