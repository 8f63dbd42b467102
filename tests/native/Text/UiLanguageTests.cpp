/*
 * Checks the answer of UiLanguage::Apply against the text Tx returns afterwards. The environment's
 * list "de;tr" gives Turkish text and false; an explicit "en" takes precedence over that list and
 * gives English text and true.
 */
#include <gtest/gtest.h>

#include "core/Text/Tx.h"
#include "core/Text/UiLanguageStartup.h"
#include "native/Text/UiLanguage.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using Veltrane::Core::Text::Tx;
using Veltrane::Core::Text::UiLanguageStartup;
using Veltrane::Native::Text::UiLanguage;
using Veltrane::Tests::ScopedEnvironment;
using Veltrane::Tests::UiLanguageScope;

TEST(UiLanguageTests, TellsWhetherThePagesAreEnglish) {
    UiLanguageScope scope;
    ScopedEnvironment variable(UiLanguageStartup::LanguagesVariable, L"de;tr");
    EXPECT_FALSE(UiLanguage::Apply());
    EXPECT_EQ(Tx::Get(L"setup.text.cancel"), L"Vazge\u00e7");
    EXPECT_TRUE(UiLanguage::Apply(L"en"));
    EXPECT_EQ(Tx::Get(L"setup.text.cancel"), L"Cancel");
}
