#include "core/ui_language.hpp"

#include "core/unicode_text.hpp"

namespace velm {

UiLanguage resolve_locale(std::string_view tag) {
    std::string lowered = ascii_lower(trim_white_space(tag));
    if (lowered == "en" || lowered == "en-us")
        return UiLanguage::English;
    if (lowered == "zh-hant" || lowered == "zh-hk" || lowered == "zh-tw")
        return UiLanguage::TraditionalChinese;
    return UiLanguage::SimplifiedChinese;
}

} // namespace velm
