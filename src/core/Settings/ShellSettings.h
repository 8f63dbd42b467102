// The product's settings as one immutable value record: every switch, choice
// and small list the product's programs keep for the user, stored in
// "settings.json" (SettingsJsonContext, SettingsStore).
//
// Built all at once from a Values aggregate (designated initializers, in
// declaration order; every field defaults to false, 0, the first enumeration
// member or unset) and changed only by copy: WithLanguage(...) and the other
// With... members return a new record and leave the source as it was. Lists
// and maps are shared read-only between a record and its copies, and compare
// by identity: two records holding distinct but equal lists are not equal.
//
// A record never changes after construction; any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Animation/MotionMode.h"
#include "core/Palette/PaletteMode.h"
#include "core/Settings/OrderedTextMap.h"
#include "core/Settings/ShellSettingsMembers.h"
#include "core/Shell/GroupingMode.h"

namespace Veltrane::Core::Settings {

using OptionalBool = std::optional<bool>;
using OptionalInt = std::optional<std::int32_t>;
// Unset, or a string (possibly empty).
using OptionalText = std::optional<std::wstring>;
// An entry may be absent (written as null).
using TextList = std::vector<std::optional<std::wstring>>;
using TextMap = OrderedTextMap<std::optional<std::wstring>>;
using FloatMap = OrderedTextMap<float>;
// A list or map held by a record: null when unset, never changed once shared.
template <typename T>
using Shared = std::shared_ptr<const T>;

Shared<TextList> MakeTextList(TextList entries);
Shared<TextMap> MakeTextMap(TextMap entries);
Shared<FloatMap> MakeFloatMap(FloatMap entries);

class ShellSettings {
public:
    // Every stored member, in declaration order.
    struct Values {
#define VELTRANE_FIELD(Name, Type, Omit, Converter) Type Name{};
        VELTRANE_SHELL_SETTINGS_MEMBERS(VELTRANE_FIELD)
#undef VELTRANE_FIELD
        bool operator==(const Values&) const = default;
    };

    // The default record.
    ShellSettings() = default;
    explicit ShellSettings(Values values) : values_(std::move(values)) {}

    const Values& AllValues() const noexcept { return values_; }

#define VELTRANE_GETTER(Name, Type, Omit, Converter) \
    const Type& Name() const noexcept { return values_.Name; }
    VELTRANE_SHELL_SETTINGS_MEMBERS(VELTRANE_GETTER)
#undef VELTRANE_GETTER

#define VELTRANE_WITH(Name, Type, Omit, Converter) \
    ShellSettings With##Name(Type value) const {   \
        Values copy = values_;                     \
        copy.Name = std::move(value);              \
        return ShellSettings(std::move(copy));     \
    }
    VELTRANE_SHELL_SETTINGS_MEMBERS(VELTRANE_WITH)
#undef VELTRANE_WITH

    // Computed members, derived on every read and never stored. An unset
    // optional switch counts as on.
    bool RoomsEchoCancel() const noexcept { return !values_.RoomsHeadset; }
    bool OcrCopyAtOnceOn() const noexcept { return values_.OcrCopyAtOnce.value_or(true); }
    bool OcrKeepLineBreaksOn() const noexcept { return values_.OcrKeepLineBreaks.value_or(true); }
    bool RoomsOff() const noexcept { return values_.RoomsEnabled == false; }
    bool WinHoldSheetOn() const noexcept { return values_.WinHoldSheet.value_or(true); }
    bool HintsOn() const noexcept { return values_.Hints.value_or(true); }
    bool ShelfOn() const noexcept { return values_.Shelf.value_or(true); }
    bool IslandPeeksOn() const noexcept { return values_.IslandPeeks.value_or(true); }
    bool IslandOn() const noexcept { return values_.Island.value_or(true); }
    bool ClipboardHistoryOn() const noexcept { return values_.ClipboardHistory.value_or(true); }
    bool BrightnessKeysOn() const noexcept { return values_.BrightnessKeys.value_or(true); }
    bool QuickLookOn() const noexcept { return values_.QuickLook.value_or(true); }

    // "ShellSettings { Palette = Uyum, NotificationsOptIn = False, ... }": every
    // member, computed ones last; unset prints as nothing. For diagnostics only.
    std::wstring ToString() const;
    std::size_t Hash() const noexcept;
    bool operator==(const ShellSettings&) const = default;

private:
    Values values_;
};

}  // namespace Veltrane::Core::Settings

template <>
struct std::hash<Veltrane::Core::Settings::ShellSettings> {
    std::size_t operator()(const Veltrane::Core::Settings::ShellSettings& s) const noexcept { return s.Hash(); }
};
