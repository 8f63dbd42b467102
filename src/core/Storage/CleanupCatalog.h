// The disk cleanup items the product knows, each named by its texts in the
// UI language ("hv.clean.<key>.title" and ".what"). A cleanup journal entry
// holds its item only as a kind's name or number. Pure apart from the text
// lookup; any thread may call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Hub/ValueClass.h"

namespace Veltrane::Core::Storage {

enum class CleanupKind { Temp = 0, UpdateCache = 1, DeliveryCache = 2, Thumbnails = 3, RecycleBin = 4 };

std::wstring_view NameOf(CleanupKind kind) noexcept;
// A member name in exact case, or a whole number (white space around it
// allowed) that is one of the kinds; none otherwise.
std::optional<CleanupKind> ParseCleanupKind(std::wstring_view text);

struct CleanupItem {
    CleanupKind Kind = CleanupKind::Temp;
    std::wstring Key;  // the item's key in the text tables
    bool NeedsAdmin = false;

    std::wstring Title() const;
    std::wstring What() const;
    Hub::ValueClass Class() const noexcept;
    // The title key, then the description key.
    std::vector<std::wstring> Keys() const;

    bool operator==(const CleanupItem&) const = default;
    std::wstring ToString() const;
};

class CleanupCatalog {
public:
    // The five items in their fixed order.
    static const std::vector<CleanupItem>& Items();
    // REQUIRES: one of the five kinds; another value raises InvalidOperationError.
    static const CleanupItem& Of(CleanupKind kind);
};

}  // namespace Veltrane::Core::Storage
