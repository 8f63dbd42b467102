// Our declarations of the package manager's Windows Runtime interfaces,
// pinned against the platform's published metadata: every interface
// identifier written out as the metadata gives it, and the table slot of every
// method the identity road calls. Wine has no package manager, so a wrong
// identifier or slot would only show on Windows (E_NOINTERFACE, or a call of
// the wrong method).
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/Common/Utf.h"
#include "native/Identity/DeploymentAbi.h"

using namespace Veltrane::Native::Identity::DeploymentAbi;

namespace {

std::string Text(const GUID& iid) {
    wchar_t text[39] = {};
    ::StringFromGUID2(iid, text, 39);
    return Veltrane::Core::WideToUtf8(text);
}

// The table slot of a virtual method. g++ keeps a pointer to a virtual member
// as one plus the method's byte offset in the table (the Itanium C++ ABI).
template <class Method, class Interface>
std::size_t SlotOf(Method Interface::*method) {
    struct Representation {
        std::uintptr_t Pointer;
        std::ptrdiff_t Adjustment;
    } representation{};
    static_assert(sizeof method == sizeof representation);
    std::memcpy(&representation, &method, sizeof representation);
    EXPECT_EQ(representation.Pointer & 1, 1u) << "not a virtual method";
    return (representation.Pointer - 1) / sizeof(void*);
}

}  // namespace

TEST(DeploymentAbiTests, EveryInterfaceIdentifierIsThePublishedOne) {
    const struct {
        const char* name;
        const GUID& iid;
        const char* published;
    } cases[] = {
        {"Windows.Foundation.IUriRuntimeClassFactory", IID_IUriRuntimeClassFactory,
         "{44A9796F-723E-4FDF-A218-033E75B0C084}"},
        {"Windows.Management.Deployment.IPackageManager", IID_IPackageManager, "{9A7D4B65-5E8F-4FC7-A2E5-7F6925CB8B53}"},
        {"Windows.Management.Deployment.IPackageManager9", IID_IPackageManager9,
         "{1AA79035-CC71-4B2E-80A6-C7041D8579A7}"},
        {"Windows.Management.Deployment.IAddPackageOptions", IID_IAddPackageOptions,
         "{05CEE018-F68F-422B-95A4-66679EC77FC0}"},
        {"Windows.Management.Deployment.IDeploymentResult", IID_IDeploymentResult,
         "{2563B9AE-B77D-4C1F-8A7B-20E6AD515EF3}"},
        {"Windows.ApplicationModel.IPackage8", IID_IPackage8, "{2C584F7B-CE2A-4BE6-A093-77CFBB2A7EA1}"},
        {"Windows.Foundation.IAsyncInfo", IID_AsyncInfo, "{00000036-0000-0000-C000-000000000046}"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(c.iid), c.published) << c.name;
}

TEST(DeploymentAbiTests, EveryCalledMethodSitsInItsPublishedSlot) {
    // Slots 0 to 5 are IUnknown's and IInspectable's; an interface's own methods follow in metadata order.
    const struct {
        const char* name;
        std::size_t slot;
        std::size_t published;
    } cases[] = {
        {"IUriRuntimeClassFactory.CreateUri", SlotOf(&IUriRuntimeClassFactory::CreateUri), 6},
        {"IPackageManager.RemovePackageAsync", SlotOf(&IPackageManager::RemovePackageAsync), 8},
        {"IPackageManager.FindPackagesByUserSecurityIdNamePublisher",
         SlotOf(&IPackageManager::FindPackagesByUserSecurityIdNamePublisher), 14},
        {"IPackageManager9.AddPackageByUriAsync", SlotOf(&IPackageManager9::AddPackageByUriAsync), 7},
        {"IAddPackageOptions.put_ExternalLocationUri", SlotOf(&IAddPackageOptions::put_ExternalLocationUri), 13},
        {"IAddPackageOptions.put_ForceUpdateFromAnyVersion", SlotOf(&IAddPackageOptions::put_ForceUpdateFromAnyVersion),
         23},
        {"IAsyncOperationWithProgress.GetResults", SlotOf(&IDeploymentOperation::GetResults), 10},
        {"IDeploymentResult.get_ErrorText", SlotOf(&IDeploymentResult::get_ErrorText), 6},
        {"IDeploymentResult.get_ExtendedErrorCode", SlotOf(&IDeploymentResult::get_ExtendedErrorCode), 8},
        {"IIterable.First", SlotOf(&IPackageIterable::First), 6},
        {"IIterator.get_Current", SlotOf(&IPackageIterator::get_Current), 6},
        {"IIterator.get_HasCurrent", SlotOf(&IPackageIterator::get_HasCurrent), 7},
        {"IIterator.MoveNext", SlotOf(&IPackageIterator::MoveNext), 8},
        {"IPackage.get_Id", SlotOf(&IPackage::get_Id), 6},
        {"IPackageId.get_FullName", SlotOf(&IPackageId::get_FullName), 12},
        {"IPackage8.get_EffectiveExternalPath", SlotOf(&IPackage8::get_EffectiveExternalPath), 12},
    };
    for (const auto& c : cases) EXPECT_EQ(c.slot, c.published) << c.name;
}
