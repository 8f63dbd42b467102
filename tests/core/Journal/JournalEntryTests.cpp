/*
 * Checks what JournalEntry derives from the kind struct it holds: category, equality, hash and
 * text form. Entries are made from kind structs directly or parsed from a JSON line through Read,
 * which is the shorter way to name a kind by text or to get a list that no other entry shares. Id1
 * and At are a fixed identity and time, so that two entries can be made to differ in one member
 * alone.
 */
#include <gtest/gtest.h>

#include "core/Common/Utf.h"
#include "core/Journal/JournalJsonContext.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;

namespace {

const Guid Id1 = *Guid::ParseHyphenated(L"0123abcd-4567-89ef-0123-456789abcdef");
// Local time 10:00 at an offset of 180 minutes, that is +03:00; the instant is 07:00 UTC.
const DateTimeOffset At = DateTimeOffset::FromCivil({2025, 3, 7, 10, 0, 0, 0}, 180);

// Deserialize gives an empty optional for a JSON null, so the dereference needs a line that holds
// an entry; a malformed line throws before it.
JournalEntry Read(const std::string& line) { return *JournalJsonContext::Deserialize(line); }

}  // namespace

TEST(JournalEntryTests, CategoryFollowsTheKind) {
    // Puts the kind between two raw strings, giving for example {"$kind":"taskbarHidden"}; the
    // category can be asked for with no other member set.
    const auto category = [](const std::string& kind) { return Read(R"({"$kind":")" + kind + R"("})").Category(); };
    struct Case {
        const char* kind;
        ChangeCategory category;
    } cases[] = {
        {"taskbarAutoHideSet", ChangeCategory::Visual},
        {"taskbarHidden", ChangeCategory::Visual},
        {"taskbandRedirected", ChangeCategory::Visual},
        {"trayIconDemoted", ChangeCategory::Visual},
        {"packageIdentityRegistered", ChangeCategory::System},
        {"displayConfigChanged", ChangeCategory::Visual},
        {"installFolderCreated", ChangeCategory::Install},
        {"uninstallEntryRegistered", ChangeCategory::Install},
        {"shortcutCreated", ChangeCategory::Install},
        {"autostartRegistered", ChangeCategory::Install},
        {"certificateTrusted", ChangeCategory::Install},
        {"tweakApplied", ChangeCategory::System},
        {"indexServiceInstalled", ChangeCategory::Install},
        {"explorerVerbsRegistered", ChangeCategory::System},
        {"powerSchemeSwitched", ChangeCategory::System},
        {"gpuPreferenceSet", ChangeCategory::System},
        {"powerModeSet", ChangeCategory::System},
        {"hkcuValueSet", ChangeCategory::System},
        {"cleanupDone", ChangeCategory::System},
        {"spiSet", ChangeCategory::System},
    };
    // A kind added to the variant fails here until it has a row, so its category has to be decided
    // on purpose.
    ASSERT_EQ(std::size(cases), std::variant_size_v<EntryVariant>);
    for (const auto& c : cases) EXPECT_EQ(category(c.kind), c.category) << c.kind;

    // A display layout change is a system change only once confirmed; the member decides, nothing stored.
    DisplayConfigChanged change{.Id = Id1, .At = At};
    EXPECT_EQ(JournalEntry(change).Category(), ChangeCategory::Visual);
    change.Confirmed = true;
    EXPECT_EQ(JournalEntry(change).Category(), ChangeCategory::System);
    // The category is not in the line, so the check after this one gets System back from Confirmed
    // alone.
    EXPECT_EQ(JournalJsonContext::Serialize(change).find("Category"), std::string::npos);
    EXPECT_EQ(Read(R"({"$kind":"displayConfigChanged","Confirmed":true})").Category(), ChangeCategory::System);
}

TEST(JournalEntryTests, EqualityIsByKindIdInstantAndMembers) {
    const JournalEntry hidden = TaskbarHidden{.Id = Id1, .At = At};
    EXPECT_EQ(hidden, JournalEntry(TaskbarHidden{.Id = Id1, .At = At}));
    // Another kind is never equal, whatever its members.
    EXPECT_NE(hidden, JournalEntry(TaskbarAutoHideSet{.Id = Id1, .At = At}));
    EXPECT_NE(hidden, JournalEntry(TaskbarHidden{.Id = Guid::New(), .At = At}));

    // The same instant at another offset is the same time.
    const DateTimeOffset utc = DateTimeOffset::FromCivil({2025, 3, 7, 7, 0, 0, 0}, 0);
    const JournalEntry sameInstant = TaskbarHidden{.Id = Id1, .At = utc};
    EXPECT_EQ(hidden, sameInstant);
    // Equal entries must have equal hashes, so the hash cannot take in the offset, in which these
    // two differ.
    EXPECT_EQ(hidden.Hash(), sameInstant.Hash());
    // One unit of the last field, 100 ns, is enough to make the times differ.
    EXPECT_NE(hidden,
              JournalEntry(TaskbarHidden{.Id = Id1, .At = DateTimeOffset::FromCivil({2025, 3, 7, 7, 0, 0, 1}, 0)}));

    // Texts compare ordinally, not ignoring case.
    EXPECT_NE(JournalEntry(InstallFolderCreated{.Path = L"C:\\K", .Id = Id1, .At = At}),
              JournalEntry(InstallFolderCreated{.Path = L"c:\\k", .Id = Id1, .At = At}));
    // An empty text and an absent one are different values.
    EXPECT_NE(JournalEntry(InstallFolderCreated{.Path = L"", .Id = Id1, .At = At}),
              JournalEntry(InstallFolderCreated{.Id = Id1, .At = At}));
}

TEST(JournalEntryTests, ListsCompareByIdentity) {
    const std::string verbs =
        R"({"$kind":"explorerVerbsRegistered","Keys":["a"],"Id":"0123abcd-4567-89ef-0123-456789abcdef"})";
    const JournalEntry first = Read(verbs);
    // Equal content is not enough: a list is compared as the object it points to, and each parse
    // makes its own.
    EXPECT_NE(first, Read(verbs)) << "two reads make two lists";
    const JournalEntry copy = first;
    EXPECT_EQ(first, copy);
    EXPECT_EQ(first.Hash(), copy.Hash());
    // A copy with changes shares the lists it did not change.
    auto changed = *first.As<ExplorerVerbsRegistered>();
    // ExePath is no list, so writing it leaves Keys pointing at the list of first; the inequality
    // below comes from ExePath alone.
    changed.ExePath = L"C:\\K\\Kestrin.exe";
    EXPECT_EQ(changed.Keys, first.As<ExplorerVerbsRegistered>()->Keys);
    EXPECT_EQ(changed.Id, first.Id());
    EXPECT_NE(JournalEntry(changed), first);

    // Absent lists are equal, and kinds without lists read from one line are equal.
    const std::string noLists = R"({"$kind":"explorerVerbsRegistered","Id":"0123abcd-4567-89ef-0123-456789abcdef"})";
    EXPECT_EQ(Read(noLists), Read(noLists));
    const std::string scheme =
        R"({"$kind":"powerSchemeSwitched","Before":"0123abcd-4567-89ef-0123-456789abcdef","At":"2025-03-07T10:00:00+03:00"})";
    EXPECT_EQ(Read(scheme), Read(scheme));
    EXPECT_EQ(Read(scheme).Hash(), Read(scheme).Hash());
}

// Id, At and Category come first, then the kind's own members. An absent value leaves nothing
// after the equals sign, a list shows its type and not its elements, and a Boolean reads True or
// False.
TEST(JournalEntryTests, TextFormNamesEveryMember) {
    EXPECT_EQ(JournalEntry(TaskbarHidden{.Id = Id1, .At = At}).ToString(),
              L"TaskbarHidden { Id = 0123abcd-4567-89ef-0123-456789abcdef, At = 2025-03-07T10:00:00+03:00, "
              L"Category = Visual }");
    EXPECT_EQ(JournalEntry(InstallFolderCreated{.Path = L"C:\\K", .Id = Id1, .At = At}).ToString(),
              L"InstallFolderCreated { Id = 0123abcd-4567-89ef-0123-456789abcdef, At = 2025-03-07T10:00:00+03:00, "
              L"Category = Install, Path = C:\\K, Adopted = False }");
    // Registry is an empty list and Power is absent, which the text tells apart:
    // List<RegistryPrior> against nothing.
    const JournalEntry tweak = TweakApplied{
        .TweakId = L"t", .Registry = MakeList<std::optional<RegistryPrior>>({}), .Elevated = true, .Id = Id1, .At = At};
    EXPECT_EQ(tweak.ToString(),
              L"TweakApplied { Id = 0123abcd-4567-89ef-0123-456789abcdef, At = 2025-03-07T10:00:00+03:00, "
              L"Category = System, TweakId = t, Title = , Group = , GroupName = , Registry = List<RegistryPrior>, "
              L"Power = , Elevated = True }");
    EXPECT_EQ(
        (RegistryPrior{Tweaks::RegHive::ClassesRoot, L"p", std::nullopt, Tweaks::RegType::Dword, L"1", std::nullopt})
            .ToString(),
        L"RegistryPrior { Hive = ClassesRoot, Path = p, Name = , Type = Dword, Data = 1, CreatedKey =  }");
    // TypeName is the bare struct name, without the Tweaks namespace.
    EXPECT_EQ(JournalEntry(Tweaks::SpiSet{.SetAction = 4098, .Id = Id1, .At = At}).TypeName(), L"SpiSet");
}
