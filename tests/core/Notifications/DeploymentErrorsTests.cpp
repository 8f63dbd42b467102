/*
 * Checks that a deployment error code becomes a user text in the chosen interface language, and
 * that a code with no text of its own gives back the text the caller passed in. Each code is
 * described twice, first under English and then under Turkish.
 */
#include <gtest/gtest.h>

#include "core/Notifications/DeploymentErrors.h"
#include "core/Text/Tx.h"
#include "support/UiLanguageScope.h"

using Veltrane::Core::Notifications::DeploymentErrors;
using Veltrane::Core::Text::Tx;
using Veltrane::Tests::UiLanguageScope;

TEST(DeploymentErrorsTests, TheCodesTheIdentityRoadMeetsHaveTextsOfTheirOwn) {
    UiLanguageScope language;
    const struct {
        // Unsigned, because a literal such as 0x80073CF0 is above the range of std::int32_t; the
        // cast in the loop turns it into the negative number passed to Describe.
        std::uint32_t code;
        const wchar_t* english;
        const wchar_t* turkish;
    } cases[] = {
        {0x8007000B, L"The identity package and the certificate don't match", L"Kimlik paketi ile sertifika uyuşmuyor"},
        {0x80073CF0, L"Couldn't open the identity package; add the identity again",
         L"Kimlik paketi açılamadı; kimliği yeniden ekle"},
        {0x80073CFB, L"An old identity package is still there; remove it in History and add it again",
         L"Eski kimlik paketi duruyor; Geçmiş'ten kaldırıp yeniden ekle"},
        {0x80073CFF, L"The Windows app install policy doesn't allow this",
         L"Windows'ta uygulama yükleme ilkesi buna izin vermiyor"},
        {0x800B0109, L"The certificate isn't trusted; add the identity again", L"Sertifikaya güvenilmiyor; kimliği yeniden ekle"},
        {0x87E80034, L"The certificate isn't trusted; add the identity again", L"Sertifikaya güvenilmiyor; kimliği yeniden ekle"},
        {0x80073CF9, L"the system's own text", L"the system's own text"},
        {0, L"the system's own text", L"the system's own text"},
    };
    // The last two rows expect the passed-in text in both languages, so a fallback is never
    // translated.
    for (const auto& c : cases) {
        Tx::Use(true);
        EXPECT_EQ(DeploymentErrors::Describe(static_cast<std::int32_t>(c.code), L"the system's own text"), c.english)
            << std::hex << c.code;
        Tx::Use(false);
        EXPECT_EQ(DeploymentErrors::Describe(static_cast<std::int32_t>(c.code), L"the system's own text"), c.turkish)
            << std::hex << c.code;
    }
}
