/*
 * Checks the fixed catalog of cleanup items: their order, keys, rights, texts, equality and text
 * form, and the parser for their kinds. An item stores its kind, key and admin flag; title,
 * description and class are worked out from these when asked for. The texts depend on the language
 * chosen through Tx::Use, so each test that compares texts chooses one first.
 */
#include <gtest/gtest.h>

#include "core/Common/Errors.h"
#include "core/Storage/CleanupCatalog.h"
#include "core/Text/Tx.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Storage;
using Veltrane::Core::Hub::ValueClass;
using Veltrane::Core::Text::Tx;
using Veltrane::Tests::UiLanguageScope;

TEST(CleanupCatalogTests, FiveItemsInTheirOrderWithTheirTexts) {
    UiLanguageScope scope;
    Tx::Use(true);
    struct Case {
        CleanupKind kind;
        const wchar_t* key;
        bool needsAdmin;
        const wchar_t* title;
    } cases[] = {
        {CleanupKind::Temp, L"temp", false, L"Temporary files"},
        {CleanupKind::UpdateCache, L"update", true, L"Windows Update downloads"},
        {CleanupKind::DeliveryCache, L"delivery", true, L"Delivery Optimization cache"},
        {CleanupKind::Thumbnails, L"thumbs", false, L"Thumbnail cache"},
        {CleanupKind::RecycleBin, L"recycle", false, L"Recycle Bin"},
    };
    // This has to stop the test on a mismatch, because the loop uses the same index for both
    // lists.
    ASSERT_EQ(CleanupCatalog::Items().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const CleanupItem& item = CleanupCatalog::Items()[i];
        EXPECT_EQ(item, (CleanupItem{c.kind, c.key, c.needsAdmin})) << c.key;
        // Comparing addresses proves that Of returns the catalog's own element and not an equal
        // copy.
        EXPECT_EQ(&CleanupCatalog::Of(c.kind), &item) << c.key;
        EXPECT_EQ(item.Title(), c.title) << c.key;
        EXPECT_EQ(item.What(), Tx::Get(L"hv.clean." + std::wstring(c.key) + L".what")) << c.key;
        // A missing text comes back as "?" and its key. The comparison above would still pass
        // then, since both sides would hold the same placeholder.
        EXPECT_FALSE(item.What().starts_with(L"?")) << c.key;
        EXPECT_EQ(item.Class(), c.needsAdmin ? ValueClass::AppliesElevated : ValueClass::Applies) << c.key;
        EXPECT_EQ(item.Keys(), (std::vector<std::wstring>{L"hv.clean." + std::wstring(c.key) + L".title",
                                                           L"hv.clean." + std::wstring(c.key) + L".what"}))
            << c.key;
    }
    // The value 9 lies outside the five kinds, and the lookup throws instead of returning some
    // item.
    EXPECT_THROW(CleanupCatalog::Of(static_cast<CleanupKind>(9)), InvalidOperationError);
    Tx::Use(false);
    // The title follows a language change at once, so an item must not keep the text it gave
    // earlier.
    EXPECT_EQ(CleanupCatalog::Of(CleanupKind::RecycleBin).Title(), L"Geri D\u00f6n\u00fc\u015f\u00fcm Kutusu");
}

TEST(CleanupCatalogTests, EqualityAndTextForm) {
    UiLanguageScope scope;
    Tx::Use(true);
    const CleanupItem& recycle = CleanupCatalog::Of(CleanupKind::RecycleBin);
    // The admin flag and the exact case of the key both count in equality.
    EXPECT_NE(recycle, (CleanupItem{CleanupKind::RecycleBin, L"recycle", true}));
    EXPECT_NE(recycle, (CleanupItem{CleanupKind::RecycleBin, L"Recycle", false}));
    // Title and What appear in the current language, while Keys shows only its type name and not
    // its entries.
    EXPECT_EQ(recycle.ToString(),
              L"CleanupItem { Kind = RecycleBin, Key = recycle, NeedsAdmin = False, Title = Recycle Bin, What = Files "
              L"you deleted into the bin; once emptied they cannot be brought back., Class = Applies, Keys = String[] }");
}

TEST(CleanupCatalogTests, KindsReadByExactNameOrNumber) {
    // Names must match in case, but numbers may have blanks around them or a plus sign: " 0 " is
    // Temp and "+3" is Thumbnails. Numbers outside the kinds, even one too large for 32 bits, give
    // no value and do not throw.
    struct Case {
        const wchar_t* text;
        std::optional<CleanupKind> kind;
    } cases[] = {
        {L"RecycleBin", CleanupKind::RecycleBin},
        {L"recyclebin", std::nullopt},
        {L"4", CleanupKind::RecycleBin},
        {L" 0 ", CleanupKind::Temp},
        {L"+3", CleanupKind::Thumbnails},
        {L"9", std::nullopt},
        {L"-1", std::nullopt},
        {L"1.0", std::nullopt},
        {L"", std::nullopt},
        {L"99999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCleanupKind(c.text), c.kind) << L"[" << c.text << L"]";
}
