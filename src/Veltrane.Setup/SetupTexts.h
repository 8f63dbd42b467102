// The setup's composed user texts: the result page's content after a
// successful or a failed install. Built from the string tables in the
// current UI language; safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Setup {

class SetupTexts {
public:
    // The success guide and the hint on how to remove the product later.
    static std::wstring SuccessGuide();
    // The success guide, each note, and, when identity is missing, the text
    // saying so, joined with line feeds.
    static std::wstring SuccessContent(const std::vector<std::wstring>& notes, bool identityMissing);
    // "<step>: <error>", a line feed, then whether everything was undone.
    static std::wstring FailureContent(std::wstring_view step, std::wstring_view error, bool undoComplete);
};

}  // namespace Veltrane::Setup
