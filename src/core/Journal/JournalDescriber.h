// The one-line text by which a user sees a journal entry ("Program folder
// created: C:\..."), in the current UI language. The setup logs it when it
// removes the previous generation's entries. Any thread may call.
#pragma once

#include <optional>
#include <string>

#include "core/Journal/JournalEntry.h"

namespace Veltrane::Core::Journal {

class JournalDescriber {
public:
    static std::wstring Describe(const JournalEntry& entry);
    // The title of the cleanup item a CleanupDone entry names by a kind's
    // exact name or number; any other text stays as it is, none stays none.
    static std::optional<std::wstring> CleanupTitle(const std::optional<std::wstring>& item);
    // The program's file name without its extension, else the icon's subkey.
    static std::optional<std::wstring> TrayName(const TrayIconDemoted& entry);
};

}  // namespace Veltrane::Core::Journal
