// Observation of file index services that the tests create in Wine's service
// manager (no elevation is needed there), each with a name and a folder
// under Program Files of its own: absent, installed as this build, another
// build, the previous generation's service, another user's owner value, an
// owner value that is not a string, a configuration too large to read, and
// program files that cannot be read.
#include <gtest/gtest.h>

#include <windows.h>
#include <winsvc.h>

#include <string>

#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Index/IndexServiceCommands.h"
#include "native/Index/IndexServiceControl.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Index;
using namespace Veltrane::Native::Index;
using namespace Veltrane::Tests;

namespace {

// SHA-256 of "abc" and of "abd", from the published test vector and an independent hasher.
const std::wstring HashAbc = L"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
const std::wstring HashAbd = L"A52D159F262B2C6DDB724A61840BEFC36EB30C88877A4030B65CBE86298449C9";
const std::wstring Me = L"S-1-5-21-0-0-0-1000";

// A service of the test's own, deleted with its registry key afterwards.
class TestService {
public:
    TestService(std::wstring name, const std::wstring& binaryPath) : name_(std::move(name)) {
        const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        EXPECT_TRUE(manager) << ::GetLastError();
        const UniqueServiceHandle service(::CreateServiceW(manager.get(), name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                     SERVICE_ERROR_NORMAL, binaryPath.c_str(), nullptr, nullptr,
                                                     nullptr, nullptr, nullptr));
        created_ = static_cast<bool>(service);
        EXPECT_TRUE(created_) << "CreateServiceW " << WideToUtf8(name_) << ": " << ::GetLastError();
    }
    ~TestService() {
        const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        const UniqueServiceHandle service(::OpenServiceW(manager.get(), name_.c_str(), DELETE));
        if (service) ::DeleteService(service.get());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\CurrentControlSet\\Services\\" + name_).c_str());
    }
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    bool Created() const noexcept { return created_; }
    void SetOwner(DWORD type, const void* data, DWORD bytes) const {
        EXPECT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, IndexServiceNames::ParametersKey(name_).c_str(), L"OwnerSid",
                                    type, data, bytes),
                  ERROR_SUCCESS);
    }
    void SetOwner(const std::wstring& sid) const {
        SetOwner(REG_SZ, sid.c_str(), static_cast<DWORD>((sid.size() + 1) * sizeof(wchar_t)));
    }

private:
    std::wstring name_;
    bool created_ = false;
};

// A folder of the test's own under Program Files, standing in for Program
// Files itself: its "Kestrin" and "veltrane" folders are the generations'.
struct ProgramFilesRoot {
    std::wstring tag = L"Kestrin-tests-" + RandomHex32().substr(0, 12);
    std::wstring path = Paths::Combine(IndexServiceControl::ProgramFilesFolder(), tag);

    ~ProgramFilesRoot() { DeleteTree(path); }
    std::wstring Exe(std::wstring_view folder, std::wstring_view program) const {
        return Paths::Combine(Paths::Combine(path, folder), program);
    }
    void Write(std::wstring_view folder, std::wstring_view program, std::string_view bytes) const {
        Files::CreateDirectories(Paths::Combine(path, folder));
        WriteFileBytes(Exe(folder, program), bytes);
    }
    IndexServiceState Observe(const std::wstring& service, std::wstring_view folder, std::wstring_view program) const {
        return IndexServiceControl::Observe(service, tag + L"\\" + std::wstring(folder), program);
    }
};

std::wstring ServiceName() { return L"KestrinIndexTest" + RandomHex32().substr(0, 12); }
std::wstring BinaryPath(const std::wstring& exe) { return L"\"" + exe + L"\" --service"; }

}  // namespace

TEST(IndexServiceControlTests, NothingThereIsGone) {
    const ProgramFilesRoot root;
    const IndexServiceState state = root.Observe(ServiceName(), L"Kestrin", L"KestrinIndex.exe");
    EXPECT_EQ(state, IndexServiceState{}) << WideToUtf8(state.ToString());
    EXPECT_TRUE(state.IsGone());
    // Nothing in this prefix installs either generation's real service.
    EXPECT_TRUE(IndexServiceControl::Observe().IsGone());
    EXPECT_TRUE(IndexServiceControl::ObserveLegacy().IsGone());
    EXPECT_TRUE(IndexServiceControl::ObserveWithLegacy().IsGone());
}

TEST(IndexServiceControlTests, OurServiceAtThisBuildAtAnotherBuildAndAnotherUsers) {
    const ProgramFilesRoot root;
    const std::wstring name = ServiceName();
    const std::wstring exe = root.Exe(L"Kestrin", L"KestrinIndex.exe");
    const TestService service(name, BinaryPath(exe));
    ASSERT_TRUE(service.Created());
    root.Write(L"Kestrin", L"KestrinIndex.exe", "abc");
    service.SetOwner(Me);

    const IndexServiceState installed = root.Observe(name, L"Kestrin", L"KestrinIndex.exe");
    EXPECT_EQ(installed, (IndexServiceState{true, exe, true, HashAbc, Me})) << WideToUtf8(installed.ToString());
    EXPECT_TRUE(installed.IsInstalledAs(HashAbc, root.path));
    EXPECT_FALSE(installed.IsUpdatableTo(HashAbc, root.path, Me));

    root.Write(L"Kestrin", L"KestrinIndex.exe", "abd");
    const IndexServiceState other = root.Observe(name, L"Kestrin", L"KestrinIndex.exe");
    EXPECT_EQ(other.ProgramExeSha256, HashAbd);
    EXPECT_FALSE(other.IsInstalledAs(HashAbc, root.path));
    EXPECT_TRUE(other.IsUpdatableTo(HashAbc, root.path, Me));

    service.SetOwner(L"S-1-5-21-7-7-7-1001");
    const IndexServiceState foreign = root.Observe(name, L"Kestrin", L"KestrinIndex.exe");
    EXPECT_EQ(foreign.OwnerSid, L"S-1-5-21-7-7-7-1001");
    EXPECT_FALSE(foreign.IsUpdatableTo(HashAbc, root.path, Me));

    // An expandable string is a string too.
    const std::wstring expandable = L"S-1-5-21-7-7-7-1002";
    service.SetOwner(REG_EXPAND_SZ, expandable.c_str(), static_cast<DWORD>((expandable.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(root.Observe(name, L"Kestrin", L"KestrinIndex.exe").OwnerSid, expandable);

    // An owner value that is not a string is no owner.
    const DWORD number = 1000;
    service.SetOwner(REG_DWORD, &number, sizeof number);
    EXPECT_EQ(root.Observe(name, L"Kestrin", L"KestrinIndex.exe").OwnerSid, std::nullopt);
    EXPECT_EQ(IndexServiceControl::OwnerSidOf(ServiceName()), std::nullopt);

    // The program file gone: neither installed nor gone, and with no owner updatable.
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, IndexServiceNames::ParametersKey(name).c_str(), L"OwnerSid");
    ASSERT_TRUE(::DeleteFileW(exe.c_str()));
    const IndexServiceState missing = root.Observe(name, L"Kestrin", L"KestrinIndex.exe");
    EXPECT_EQ(missing, (IndexServiceState{true, exe, false, std::nullopt, std::nullopt}))
        << WideToUtf8(missing.ToString());
    EXPECT_FALSE(missing.IsGone());
    EXPECT_TRUE(missing.IsUpdatableTo(HashAbc, root.path, Me));
}

TEST(IndexServiceControlTests, ThePreviousGenerationsServiceKeepsTheMergedStateFromBeingGone) {
    const ProgramFilesRoot root;
    const std::wstring legacyName = ServiceName();
    const std::wstring legacyExe = root.Exe(L"veltrane", L"TarnelIndex.exe");
    const TestService legacyService(legacyName, L"\"" + legacyExe + L"\"");
    ASSERT_TRUE(legacyService.Created());
    legacyService.SetOwner(Me);
    root.Write(L"veltrane", L"TarnelIndex.exe", "abd");

    const IndexServiceState current = root.Observe(ServiceName(), L"Kestrin", L"KestrinIndex.exe");
    const IndexServiceState legacy = root.Observe(legacyName, L"veltrane", L"TarnelIndex.exe");
    EXPECT_EQ(legacy, (IndexServiceState{true, legacyExe, true, HashAbd, Me})) << WideToUtf8(legacy.ToString());
    const IndexServiceState merged = IndexServiceControl::Merge(current, legacy);
    EXPECT_EQ(merged, legacy);
    EXPECT_FALSE(merged.IsGone());

    // Its service gone but its program file left: still not gone.
    const IndexServiceState fileOnly = IndexServiceControl::Merge(current, {.ProgramExeExists = true});
    EXPECT_FALSE(fileOnly.IsGone());
}

TEST(IndexServiceControlTests, TheMergePrefersTheCurrentService) {
    const IndexServiceState current{true, L"C:\\k.exe", false, std::nullopt, std::nullopt};
    const IndexServiceState legacy{true, L"C:\\t.exe", true, L"AB", L"S-1-5-21-1-2-3-4"};
    EXPECT_EQ(IndexServiceControl::Merge(current, legacy),
              (IndexServiceState{true, L"C:\\k.exe", true, L"AB", L"S-1-5-21-1-2-3-4"}));
    const IndexServiceState fileOnly{false, std::nullopt, true, L"CD", std::nullopt};
    EXPECT_EQ(IndexServiceControl::Merge(fileOnly, legacy),
              (IndexServiceState{true, L"C:\\t.exe", true, L"CD", L"S-1-5-21-1-2-3-4"}));
    // A gone legacy service leaves the current state as it is.
    EXPECT_EQ(IndexServiceControl::Merge(current, {}), current);
}

TEST(IndexServiceControlTests, AConfigurationTooLargeToReadLeavesNoImageButAService) {
    const std::wstring name = ServiceName();
    // More than 65,536 bytes of configuration.
    const TestService service(name, L"C:\\" + std::wstring(33000, L'x') + L".exe");
    ASSERT_TRUE(service.Created());
    const ServiceImageQuery::Answer answer = ServiceImageQuery::QueryImagePath(name);
    EXPECT_TRUE(answer.ServiceExists);
    EXPECT_EQ(answer.BinaryPath, std::nullopt);
    EXPECT_EQ(ServiceImageQuery::QueryImagePath(ServiceName()), ServiceImageQuery::Answer{});
}

TEST(IndexServiceControlTests, AProgramFileThatCannotBeReadHasNoHash) {
    TestFolder folder(L"hash");
    const std::wstring file = folder / L"KestrinIndex.exe";
    WriteFileBytes(file, "abc");
    EXPECT_EQ(ServiceImageQuery::HashOf(file), HashAbc);
    EXPECT_EQ(ServiceImageQuery::HashOf(folder / L"missing.exe"), std::nullopt);
    // Held open by a writer that shares reading: still readable.
    {
        const auto writer = HoldFile(file, L"readwrite");
        EXPECT_EQ(ServiceImageQuery::HashOf(file), HashAbc);
    }
    // Held open without sharing: not readable, so no hash and no error.
    const auto holder = HoldFile(file, L"none");
    EXPECT_EQ(ServiceImageQuery::HashOf(file), std::nullopt);
}
