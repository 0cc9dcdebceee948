#include "core/os_error_texts.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <locale.h>

namespace velm {

namespace {

struct OwnText {
    int err;
    const char* simplified;
    const char* english;
    const char* traditional;
};

constexpr OwnText k_own_texts[] = {
    {ENOSPC, "磁盘空间不足", "No space left on the disk", "磁碟空間不足"},
    {EDQUOT, "已超出磁盘配额", "The disk quota is used up", "已超出磁碟配額"},
    {EACCES, "没有访问权限", "Permission denied", "沒有存取權限"},
    {EPERM, "不允许此操作", "Operation not permitted", "不允許此操作"},
    {EROFS, "文件系统为只读", "Read-only file system", "檔案系統為唯讀"},
    {ENOENT, "文件或文件夹不存在", "No such file or folder", "檔案或資料夾不存在"},
    {ENOTDIR, "路径中有一项不是文件夹", "A part of the path is not a folder", "路徑中有一項不是資料夾"},
    {EISDIR, "这是一个文件夹，不是文件", "It is a folder, not a file", "這是一個資料夾，不是檔案"},
    {EINVAL, "参数无效", "Invalid argument", "引數無效"},
    {EMFILE, "打开的文件过多", "Too many open files", "開啟的檔案過多"},
    {ENFILE, "系统中打开的文件过多", "Too many open files in the system", "系統中開啟的檔案過多"},
};

const char* pick(UiLanguage language, const char* simplified, const char* english, const char* traditional) {
    switch (language) {
    case UiLanguage::English:
        return english;
    case UiLanguage::TraditionalChinese:
        return traditional;
    case UiLanguage::SimplifiedChinese:
        break;
    }
    return simplified;
}

// The C library's text in the language's own locale; nothing when that locale is not installed or
// its messages are not (the text then comes back as the untranslated one).
std::optional<std::string> system_text(int err, UiLanguage language) {
    if (language == UiLanguage::English)
        return std::nullopt; // the application's own English, the same everywhere
    const char* const simplified[] = {"zh_CN.UTF-8", "zh_CN.utf8", "zh_SG.UTF-8"};
    const char* const traditional[] = {"zh_TW.UTF-8", "zh_TW.utf8", "zh_HK.UTF-8"};
    for (const char* name : language == UiLanguage::TraditionalChinese ? traditional : simplified) {
        locale_t locale = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, name, static_cast<locale_t>(0));
        if (!locale)
            continue;
        std::string translated = strerror_l(err, locale);
        locale_t untranslated = newlocale(LC_MESSAGES_MASK, "C", static_cast<locale_t>(0));
        std::string plain = untranslated ? strerror_l(err, untranslated) : std::string();
        if (untranslated)
            freelocale(untranslated);
        freelocale(locale);
        if (!translated.empty() && translated != plain)
            return translated;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

namespace test_hooks {
std::optional<std::string> own_os_error_text(int err, UiLanguage language) {
    for (const OwnText& own : k_own_texts)
        if (own.err == err)
            return pick(language, own.simplified, own.english, own.traditional);
    return std::nullopt;
}
} // namespace test_hooks

std::string os_error_description(int err, UiLanguage language) {
    if (auto translated = system_text(err, language))
        return *translated;
    if (auto own = test_hooks::own_os_error_text(err, language))
        return *own;
    const std::string number = std::to_string(err);
    switch (language) {
    case UiLanguage::English: {
        locale_t plain = newlocale(LC_MESSAGES_MASK, "C", static_cast<locale_t>(0));
        std::string text = plain ? strerror_l(err, plain) : std::string();
        if (plain)
            freelocale(plain);
        return text.empty() ? "System error " + number : text;
    }
    case UiLanguage::TraditionalChinese:
        return "系統錯誤（錯誤碼 " + number + "）";
    case UiLanguage::SimplifiedChinese:
        break;
    }
    return "系统错误（错误码 " + number + "）";
}

std::string localize_os_errors(std::string_view message, UiLanguage language) {
    constexpr std::string_view k_mark = " (os error ";
    std::string out;
    std::size_t from = 0;
    while (true) {
        std::size_t at = message.find(k_mark, from);
        if (at == std::string_view::npos)
            break;
        std::size_t digits = at + k_mark.size();
        int err = 0;
        auto [end, ec] = std::from_chars(message.data() + digits, message.data() + message.size(), err);
        std::size_t close = static_cast<std::size_t>(end - message.data());
        if (ec != std::errc() || close >= message.size() || message[close] != ')') {
            out.append(message.substr(from, digits - from));
            from = digits;
            continue;
        }
        // The system's own text before the mark is what os_error_text wrote for this number.
        std::string_view before = message.substr(from, at - from);
        const std::string plain = std::strerror(err);
        if (before.ends_with(plain))
            before.remove_suffix(plain.size());
        out.append(before);
        out += os_error_description(err, language);
        from = close + 1;
    }
    out.append(message.substr(from));
    return out;
}

} // namespace velm
