#pragma once
// The language of the core's own texts (tray, window titles, application name), from `locale`.

#include <string_view>

namespace velm {

enum class UiLanguage { SimplifiedChinese, English, TraditionalChinese };

// Trimmed of White_Space, ASCII letters lower-cased, then exactly "en"/"en-us" (English),
// "zh-hant"/"zh-hk"/"zh-tw" (Traditional Chinese); anything else is Simplified Chinese.
UiLanguage resolve_locale(std::string_view tag);

} // namespace velm
