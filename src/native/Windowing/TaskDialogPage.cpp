/*
 * Turns the dialog records into one-line text of the form "Name { Member = value, ... }". Each
 * ToString starts a RecordText, chains its members in the order they should appear and ends with
 * Done. The Add overloads turn each type into text and end in Put, the one place that writes
 * separators. Buttons and pages nested in another record are rendered through their own ToString.
 */
#include "native/Windowing/TaskDialogPage.h"

#include "native/Windowing/TaskDialogs.h"

#include <string_view>

namespace Veltrane::Native::Windowing {

namespace {

// Builds the text of one record, for example "Button { Id = 6, Text = Yes }". Put and Add return
// the object itself so that calls can be chained, and Done adds the closing brace.
class RecordText {
public:
    explicit RecordText(std::wstring_view name) : text_(name) { text_ += L" { "; }

    RecordText& Add(std::wstring_view member, const std::wstring& value) { return Put(member, value); }
    // Without this overload a string literal would pick the bool one, since pointer to bool is a
    // built-in conversion and beats the one to std::wstring.
    RecordText& Add(std::wstring_view member, const wchar_t* value) { return Put(member, value); }
    RecordText& Put(std::wstring_view member, std::wstring_view value) {
        if (!first_) text_ += L", ";
        first_ = false;
        text_ += member;
        text_ += L" = ";
        text_ += value;
        return *this;
    }
    RecordText& Add(std::wstring_view member, const std::optional<std::wstring>& value) {
        // Both branches are views, so the text is not copied; the view stays valid because the
        // optional outlives the call.
        return Put(member, value ? std::wstring_view(*value) : std::wstring_view(L"none"));
    }
    RecordText& Add(std::wstring_view member, std::int32_t value) { return Add(member, std::to_wstring(value)); }
    RecordText& Add(std::wstring_view member, const std::optional<std::int32_t>& value) {
        return Add(member, value ? std::to_wstring(*value) : std::wstring(L"none"));
    }
    RecordText& Add(std::wstring_view member, bool value) {
        return Put(member, value ? L"true" : L"false");
    }
    // An empty list gives "[]", which keeps it apart from the "none" of an absent list below.
    RecordText& Add(std::wstring_view member, const std::vector<TaskDialogButton>& buttons) {
        std::wstring list = L"[";
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (i > 0) list += L", ";
            list += buttons[i].ToString();
        }
        list += L"]";
        return Add(member, list);
    }
    RecordText& Add(std::wstring_view member, const std::optional<std::vector<TaskDialogButton>>& buttons) {
        if (!buttons) return Put(member, L"none");
        return Add(member, *buttons);
    }
    std::wstring Done() { return text_ + L" }"; }

private:
    std::wstring text_;
    bool first_ = true;
};

}  // namespace

std::wstring TaskDialogButton::ToString() const {
    return RecordText(L"Button").Add(L"Id", Id).Add(L"Text", Text).Done();
}

std::wstring TaskDialogLive::ToString() const {
    return RecordText(L"TaskDialogLive").Add(L"Text", Text).Add(L"Percent", Percent).Done();
}

// Live is a callable with no text of its own, so only its presence is shown, as "function" or
// "none".
std::wstring TaskDialogPage::ToString() const {
    return RecordText(L"TaskDialogPage")
        .Add(L"Title", Title)
        .Add(L"MainInstruction", MainInstruction)
        .Add(L"Content", Content)
        .Add(L"Expanded", Expanded)
        .Add(L"Footer", Footer)
        .Add(L"Buttons", Buttons)
        .Add(L"Checkbox", Checkbox)
        .Add(L"CheckboxDefault", CheckboxDefault)
        .Add(L"Marquee", Marquee)
        .Add(L"DefaultButton", DefaultButton)
        .Add(L"Radios", Radios)
        .Add(L"RadioDefault", RadioDefault)
        .Put(L"Live", Live ? L"function" : L"none")
        .Done();
}

std::wstring TaskDialogResult::ToString() const {
    return RecordText(L"TaskDialogResult").Add(L"ButtonId", ButtonId).Add(L"Checked", Checked).Add(L"Radio", Radio).Done();
}

// The whole next page is nested in the text, while Then shows only whether a task is set.
std::wstring TaskDialogNext::ToString() const {
    return RecordText(L"TaskDialogNext")
        .Add(L"Page", Page.ToString())
        .Put(L"Then", Then ? L"task" : L"none")
        .Done();
}

std::wstring TaskDialogs::Page::ToString() const {
    return RecordText(L"Page")
        .Add(L"Title", Title)
        .Add(L"MainInstruction", MainInstruction)
        .Add(L"Content", Content)
        .Add(L"Buttons", Buttons)
        .Add(L"DefaultButton", DefaultButton)
        .Done();
}

}  // namespace Veltrane::Native::Windowing
