/*
 * Maps cleanup kinds to their fixed names and catalogue entries, and reads a kind back from saved
 * text. The static list in Items is where a kind gets its text key and its need for elevation; Of
 * searches that list, and an item builds its text keys from Key on request. NameOf serves the
 * parser as well as ToString, so renaming a kind there also changes which saved names can be read.
 */
#include "core/Storage/CleanupCatalog.h"

#include "core/Common/Errors.h"
#include "core/Common/Strings.h"
#include "core/Text/Tx.h"

namespace Veltrane::Core::Storage {

using Text::Tx;

std::wstring_view NameOf(CleanupKind kind) noexcept {
    switch (kind) {
        case CleanupKind::Temp: return L"Temp";
        case CleanupKind::UpdateCache: return L"UpdateCache";
        case CleanupKind::DeliveryCache: return L"DeliveryCache";
        case CleanupKind::Thumbnails: return L"Thumbnails";
        case CleanupKind::RecycleBin: return L"RecycleBin";
    }
    return L"";
}

// Tries the exact names first, then a number. The upper bound 4 here and in the range check below
// must grow with the enum, as must NameOf and Items. Trimming applies to the number only: " 3 "
// gives Thumbnails, " Temp " gives none.
std::optional<CleanupKind> ParseCleanupKind(std::wstring_view text) {
    for (int value = 0; value <= 4; ++value)
        if (text == NameOf(static_cast<CleanupKind>(value))) return static_cast<CleanupKind>(value);
    std::wstring_view number = Strings::Trim(text);
    bool negative = false;
    if (!number.empty() && (number.front() == L'+' || number.front() == L'-')) {
        negative = number.front() == L'-';
        number.remove_prefix(1);
    }
    // Nine digits reach at most 999999999, which fits an int, so the sum below cannot overflow.
    // Leading zeros count towards the nine.
    if (number.empty() || number.size() > 9) return std::nullopt;
    int value = 0;
    for (wchar_t c : number) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + (c - L'0');
    }
    // "-0" stays 0 and so gives Temp; other negative numbers fail the range check.
    if (negative) value = -value;
    if (value < 0 || value > 4) return std::nullopt;
    return static_cast<CleanupKind>(value);
}

std::wstring CleanupItem::Title() const { return Tx::Get(L"hv.clean." + Key + L".title"); }

std::wstring CleanupItem::What() const { return Tx::Get(L"hv.clean." + Key + L".what"); }

Hub::ValueClass CleanupItem::Class() const noexcept {
    return NeedsAdmin ? Hub::ValueClass::AppliesElevated : Hub::ValueClass::Applies;
}

std::vector<std::wstring> CleanupItem::Keys() const {
    return {L"hv.clean." + Key + L".title", L"hv.clean." + Key + L".what"};
}

std::wstring CleanupItem::ToString() const {
    return L"CleanupItem { Kind = " + std::wstring(NameOf(Kind)) + L", Key = " + Key +
           L", NeedsAdmin = " + (NeedsAdmin ? L"True" : L"False") + L", Title = " + Title() + L", What = " + What() +
           L", Class = " + std::wstring(Hub::NameOf(Class())) + L", Keys = String[] }";
}

const std::vector<CleanupItem>& CleanupCatalog::Items() {
    // Built once on first use, even with several threads calling, and kept until the process ends,
    // so references returned by Items and Of stay valid.
    static const std::vector<CleanupItem> items{
        {CleanupKind::Temp, L"temp", false},
        {CleanupKind::UpdateCache, L"update", true},
        {CleanupKind::DeliveryCache, L"delivery", true},
        {CleanupKind::Thumbnails, L"thumbs", false},
        {CleanupKind::RecycleBin, L"recycle", false},
    };
    return items;
}

const CleanupItem& CleanupCatalog::Of(CleanupKind kind) {
    for (const CleanupItem& item : Items())
        if (item.Kind == kind) return item;
    throw InvalidOperationError(L"Sequence contains no matching element");
}

}  // namespace Veltrane::Core::Storage
