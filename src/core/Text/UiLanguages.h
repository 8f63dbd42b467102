// The UI languages the program speaks: Turkish ("tr") and English ("en"), in
// this order, and the rules that pick one from a list of language tags.
// Pure; any thread may call.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Core::Text {

class UiLanguages {
public:
    static constexpr std::array<std::wstring_view, 2> Supported{L"tr", L"en"};

    // Exactly "tr" or "en" (case-sensitive).
    static bool IsSupported(std::wstring_view code) noexcept;
    // "Türkçe", "English", else the code itself: the same in both UI languages.
    static std::wstring DisplayName(std::wstring_view code);
    // The first tag whose primary subtag is a supported language (ignoring
    // case, the languages tried in their order); "en" when none is.
    static std::wstring Pick(const std::vector<std::wstring>& tags);
    // The tag trimmed, cut before the first "-" or "_", lower-cased (invariant).
    static std::wstring PrimarySubtag(std::wstring_view tag);
};

}  // namespace Veltrane::Core::Text
