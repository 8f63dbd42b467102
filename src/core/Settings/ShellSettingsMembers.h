// The one table of the settings record's stored members. Everything that
// knows the members by name is expanded from it: the record's fields, getters
// and copies, its equality, text form and hash, and the JSON writer and
// reader. A member is added or moved here and nowhere else.
//
// Row order is declaration order and the order the file is written in: keep
// it, so that a file is written byte for byte as before.
//
// Columns: X(Name, Type, OmitRule, Converter)
//   Name      the member; its JSON name is Name with the first letter in lower
//             case (every name starts with an upper-case letter followed by a
//             lower-case one, so nothing else changes).
//   Type      bool, std::int32_t, an enumeration, OptionalBool, OptionalInt,
//             OptionalText, Shared<TextList>, Shared<TextMap>, Shared<FloatMap>.
//   OmitRule  Always (always written), WhenDefault (written when not false, 0
//             or the first enumeration member), WhenNull (written when set).
//   Converter Strict (the strict reader and writer of the type) or the named
//             value converter.
//
// Include only from ShellSettings.h and the JSON context.
#pragma once

// clang-format off
#define VELTRANE_SHELL_SETTINGS_MEMBERS(X) \
    X(Palette, Palette::PaletteMode, Always, PaletteModeConverter) \
    X(NotificationsOptIn, bool, Always, Strict) \
    X(KeepTaskbar, bool, Always, Strict) \
    X(Grouping, Shell::GroupingMode, Always, GroupingModeConverter) \
    X(EdgeHandles, Shared<FloatMap>, WhenNull, EdgeHandlesConverter) \
    X(QuickLook, OptionalBool, WhenNull, Strict) \
    X(OverviewOff, bool, WhenDefault, Strict) \
    X(OverviewCornerOff, bool, WhenDefault, Strict) \
    X(WindowTilingOff, bool, WhenDefault, Strict) \
    X(AltDragOff, bool, WhenDefault, Strict) \
    X(AltDragMagnetOff, bool, WhenDefault, Strict) \
    X(AltDragExclusions, Shared<TextList>, WhenNull, Strict) \
    X(Shelf, OptionalBool, WhenNull, Strict) \
    X(ClipboardHistory, OptionalBool, WhenNull, Strict) \
    X(QuickToggleOrder, Shared<TextList>, WhenNull, LenientStringListConverter) \
    X(BrightnessKeys, OptionalBool, WhenNull, Strict) \
    X(Shortcuts, Shared<TextMap>, WhenNull, LenientStringMapConverter) \
    X(IslandPeeks, OptionalBool, WhenNull, Strict) \
    X(Island, OptionalBool, WhenNull, Strict) \
    X(EyeBreak, bool, WhenDefault, Strict) \
    X(Weather, bool, WhenDefault, Strict) \
    X(IslandHintShown, bool, WhenDefault, Strict) \
    X(PowerOff, bool, WhenDefault, Strict) \
    X(PowerConfirmOff, bool, WhenDefault, Strict) \
    X(NotesOff, bool, WhenDefault, Strict) \
    X(AgendaOff, bool, WhenDefault, Strict) \
    X(IslandDayOff, bool, WhenDefault, Strict) \
    X(TourDone, bool, WhenDefault, Strict) \
    X(WinHoldSheet, OptionalBool, WhenNull, Strict) \
    X(Hints, OptionalBool, WhenNull, Strict) \
    X(CommandBarOff, bool, WhenDefault, Strict) \
    X(HintsSeen, Shared<TextList>, WhenNull, LenientStringListConverter) \
    X(HintDay, OptionalText, WhenNull, Strict) \
    X(UpdateCheckOff, bool, WhenDefault, Strict) \
    X(CrashAskOff, bool, WhenDefault, Strict) \
    X(Language, OptionalText, WhenNull, Strict) \
    X(IslandTabs, Shared<TextList>, WhenNull, LenientStringListConverter) \
    X(MotionMode, Animation::MotionMode, WhenDefault, MotionModeConverter) \
    X(Lyrics, bool, WhenDefault, Strict) \
    X(HudInAdaOff, bool, WhenDefault, Strict) \
    X(IslandStats, bool, WhenDefault, Strict) \
    X(IslandStatsPill, bool, WhenDefault, Strict) \
    X(GesturesOff, bool, WhenDefault, Strict) \
    X(BatteryPeeksOff, bool, WhenDefault, Strict) \
    X(BatteryFull, bool, WhenDefault, Strict) \
    X(PrivacyDotOff, bool, WhenDefault, Strict) \
    X(MeetingOff, bool, WhenDefault, Strict) \
    X(PowerButtonOff, bool, WhenDefault, Strict) \
    X(OnTopOff, bool, WhenDefault, Strict) \
    X(ColorPickerOff, bool, WhenDefault, Strict) \
    X(MeasureOff, bool, WhenDefault, Strict) \
    X(HighlighterOff, bool, WhenDefault, Strict) \
    X(FindMouse, bool, WhenDefault, Strict) \
    X(LockToolOff, bool, WhenDefault, Strict) \
    X(RenameToolOff, bool, WhenDefault, Strict) \
    X(ResizeToolOff, bool, WhenDefault, Strict) \
    X(OwnPreviewOff, bool, WhenDefault, Strict) \
    X(CornersOff, bool, WhenDefault, Strict) \
    X(Corners, Shared<TextMap>, WhenNull, LenientStringMapConverter) \
    X(CornerDwellMs, OptionalInt, WhenNull, Strict) \
    X(BrightnessFollow, bool, WhenDefault, Strict) \
    X(BrightnessOffsets, Shared<TextMap>, WhenNull, LenientStringMapConverter) \
    X(BrightnessAllMonitors, bool, WhenDefault, Strict) \
    X(PanelMixerOff, bool, WhenDefault, Strict) \
    X(StripPrimaryOnly, bool, WhenDefault, Strict) \
    X(StripAllWindows, bool, WhenDefault, Strict) \
    X(Zones, bool, WhenDefault, Strict) \
    X(ZonesAlways, bool, WhenDefault, Strict) \
    X(ZoneLayouts, Shared<TextMap>, WhenNull, LenientStringMapConverter) \
    X(Tiling, bool, WhenDefault, Strict) \
    X(TilingMonitors, Shared<TextMap>, WhenNull, LenientStringMapConverter) \
    X(TilingExclusions, Shared<TextList>, WhenNull, LenientStringListConverter) \
    X(DockMagnify, bool, WhenDefault, Strict) \
    X(TextExpander, bool, WhenDefault, Strict) \
    X(FocusGuard, bool, WhenDefault, Strict) \
    X(FocusGuardAllow, Shared<TextList>, WhenNull, LenientStringListConverter) \
    X(CalendarOff, bool, WhenDefault, Strict) \
    X(CalendarRemindOff, bool, WhenDefault, Strict) \
    X(StickyNotesOff, bool, WhenDefault, Strict) \
    X(OcrLanguage, OptionalText, WhenNull, Strict) \
    X(OcrCopyAtOnce, OptionalBool, WhenNull, Strict) \
    X(OcrKeepLineBreaks, OptionalBool, WhenNull, Strict) \
    X(OcrTurkishHintSeen, bool, WhenDefault, Strict) \
    X(OcrOff, bool, WhenDefault, Strict) \
    X(GameModeOff, bool, WhenDefault, Strict) \
    X(GameModeQuietOff, bool, WhenDefault, Strict) \
    X(GameModeSurfacesOff, bool, WhenDefault, Strict) \
    X(GameModeAllow, Shared<TextList>, WhenNull, LenientStringListConverter) \
    X(GameModeDeny, Shared<TextList>, WhenNull, LenientStringListConverter) \
    X(GameModeHintShown, bool, WhenDefault, Strict) \
    X(GameModePauseIndexOff, bool, WhenDefault, Strict) \
    X(GameModeHighPerf, bool, WhenDefault, Strict) \
    X(GameModeAppsOn, bool, WhenDefault, Strict) \
    X(GameModeApps, Shared<TextList>, WhenNull, LenientStringListConverter) \
    X(DiskMapOff, bool, WhenDefault, Strict) \
    X(DiskMapRemember, OptionalBool, WhenNull, Strict) \
    X(DiskMapOldDays, OptionalInt, WhenNull, Strict) \
    X(DiskMapDupMinMb, OptionalInt, WhenNull, Strict) \
    X(RoomsEnabled, OptionalBool, WhenNull, Strict) \
    X(RoomsGameOverlayOff, bool, WhenDefault, Strict) \
    X(RoomsPeeksOff, bool, WhenDefault, Strict) \
    X(RoomsSoundsOff, bool, WhenDefault, Strict) \
    X(RoomsClipboardOff, bool, WhenDefault, Strict) \
    X(RoomsHue, std::int32_t, WhenDefault, Strict) \
    X(RoomsVoice, OptionalText, WhenNull, Strict) \
    X(RoomsPtt, OptionalText, WhenNull, Strict) \
    X(RoomsMicChecked, bool, WhenDefault, Strict) \
    X(RoomsHeadset, bool, WhenDefault, Strict) \
    X(PanelWirelessPagesOff, bool, WhenDefault, Strict) \
    X(SaglikOff, bool, WhenDefault, Strict) \
    X(HealthWeekly, bool, WhenDefault, Strict) \
    X(HealthDismissed, Shared<TextList>, WhenNull, LenientStringListConverter) \
    X(OledMode, bool, WhenDefault, Strict) \
    X(OledOffered, bool, WhenDefault, Strict) \
    X(RoomsPackSkipped, bool, WhenDefault, Strict) \
    X(RoomsShareOff, bool, WhenDefault, Strict) \
    X(RoomsSharePreset, std::int32_t, WhenDefault, Strict) \
    X(RoomsShareAudio, OptionalBool, WhenNull, Strict)
// clang-format on
