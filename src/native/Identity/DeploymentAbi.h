// Our own declarations of the few Windows Runtime interfaces of the package
// manager that the identity road calls, written from the published
// interface definitions (mingw-w64 declares none of them). Only the slots
// up to the last one called are declared; interfaces that are only passed
// on or whose parameterised identifiers are not needed stay IInspectable.
// Every method is called through these vtables, on a multithreaded apartment.
#pragma once

#include <windows.h>
#include <inspectable.h>
#include <winstring.h>

namespace Veltrane::Native::Identity::DeploymentAbi {

using boolean_t = unsigned char;

// Windows.Foundation.IUriRuntimeClassFactory
struct IUriRuntimeClassFactory : IInspectable {
    // IUnknown and IInspectable take vtable slots 0 to 5, so this is slot 6. The order of
    // declaration is the contract in these structs: a method moved, dropped or inserted sends the
    // calls after it to the wrong function.
    virtual HRESULT STDMETHODCALLTYPE CreateUri(HSTRING uri, IInspectable** instance) = 0;
};
// Identifier and slot list belong together: a pointer obtained under this identifier must be used
// through the struct above and no other.
inline constexpr GUID IID_IUriRuntimeClassFactory = {
    0x44A9796F, 0x723E, 0x4FDF, {0xA2, 0x18, 0x03, 0x3E, 0x75, 0xB0, 0xC0, 0x84}};

// Windows.Management.Deployment.IPackageManager
struct IPackageManager : IInspectable {
    // Success here means that the operation was created, not that the package is installed; the
    // outcome comes later through IDeploymentOperation.
    virtual HRESULT STDMETHODCALLTYPE AddPackageAsync(IInspectable* packageUri, IInspectable* dependencyPackageUris,
                                                      UINT32 deploymentOptions, IInspectable** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE UpdatePackageAsync(IInspectable* packageUri, IInspectable* dependencyPackageUris,
                                                         UINT32 deploymentOptions, IInspectable** operation) = 0;
    // Slot 8. Takes the full name, in the form IPackageId::get_FullName gives, not the shorter
    // package name. The HSTRING stays the caller's.
    virtual HRESULT STDMETHODCALLTYPE RemovePackageAsync(HSTRING packageFullName, IInspectable** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE StagePackageAsync(IInspectable* packageUri, IInspectable* dependencyPackageUris,
                                                        IInspectable** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterPackageAsync(IInspectable* manifestUri,
                                                           IInspectable* dependencyPackageUris,
                                                           UINT32 deploymentOptions, IInspectable** operation) = 0;
    // The finders hand back a collection to be read through IPackageIterable, and the caller
    // releases it. Overloads carry names of their own here because compilers may order C++
    // overloads differently in a vtable.
    virtual HRESULT STDMETHODCALLTYPE FindPackages(IInspectable** packages) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindPackagesByUserSecurityId(HSTRING userSecurityId, IInspectable** packages) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindPackagesByNamePublisher(HSTRING packageName, HSTRING packagePublisher,
                                                                  IInspectable** packages) = 0;
    // An empty security identifier means the current user.
    virtual HRESULT STDMETHODCALLTYPE FindPackagesByUserSecurityIdNamePublisher(HSTRING userSecurityId,
                                                                                HSTRING packageName,
                                                                                HSTRING packagePublisher,
                                                                                IInspectable** packages) = 0;
};
inline constexpr GUID IID_IPackageManager = {
    0x9A7D4B65, 0x5E8F, 0x4FC7, {0xA2, 0xE5, 0x7F, 0x69, 0x25, 0xCB, 0x8B, 0x53}};

// Windows.Management.Deployment.IPackageManager9
struct IPackageManager9 : IInspectable {
    // Slots start again at 6: this interface does not extend IPackageManager but has its own
    // vtable, asked of the same object with QueryInterface. This method holds slot 6 so that
    // AddPackageByUriAsync falls on slot 7.
    virtual HRESULT STDMETHODCALLTYPE FindProvisionedPackages(IInspectable** packages) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddPackageByUriAsync(IInspectable* packageUri, IInspectable* options,
                                                           IInspectable** operation) = 0;
};
// A Windows without this interface answers the request for it with E_NOINTERFACE, so a caller has
// to expect that.
inline constexpr GUID IID_IPackageManager9 = {
    0x1AA79035, 0xCC71, 0x4B2E, {0x80, 0xA6, 0xC7, 0x04, 0x1D, 0x85, 0x79, 0xA7}};

// Windows.Management.Deployment.IAddPackageOptions
struct IAddPackageOptions : IInspectable {
    // The collections have a getter but no setter: entries are added to the collection that the
    // getter returns.
    virtual HRESULT STDMETHODCALLTYPE get_DependencyPackageUris(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TargetVolume(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetVolume(IInspectable* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_OptionalPackageFamilyNames(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_OptionalPackageUris(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RelatedPackageUris(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ExternalLocationUri(IInspectable** value) = 0;
    // Slot 13, the eighth after the six inherited ones. Takes a Uri object, such as CreateUri
    // makes, not a string.
    virtual HRESULT STDMETHODCALLTYPE put_ExternalLocationUri(IInspectable* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_StubPackageOption(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_StubPackageOption(INT32 value) = 0;
    // The Windows Runtime boolean is one byte. A getter fills just that byte, so a four-byte BOOL
    // in its place would keep three bytes of old content.
    virtual HRESULT STDMETHODCALLTYPE get_DeveloperMode(boolean_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DeveloperMode(boolean_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ForceAppShutdown(boolean_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ForceAppShutdown(boolean_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ForceTargetAppShutdown(boolean_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ForceTargetAppShutdown(boolean_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ForceUpdateFromAnyVersion(boolean_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ForceUpdateFromAnyVersion(boolean_t value) = 0;
};
inline constexpr GUID IID_IAddPackageOptions = {
    0x05CEE018, 0xF68F, 0x422B, {0x95, 0xA4, 0x66, 0x67, 0x9E, 0xC7, 0x7F, 0xC0}};

// IAsyncOperationWithProgress<DeploymentResult, DeploymentProgress>, reached
// through the pointer the starting call returns (its identifier is
// parameterised and never asked for).
struct IDeploymentOperation : IInspectable {
    // Handlers are typed IUnknown because Windows Runtime delegates derive from it directly and
    // not from IInspectable.
    virtual HRESULT STDMETHODCALLTYPE put_Progress(IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Progress(IUnknown** handler) = 0;
    // Can be set once per operation; a handler set after the operation has ended is still called.
    virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
    // Slot 10. Valid once the operation has ended, which its IAsyncInfo status tells; called
    // earlier, it fails.
    virtual HRESULT STDMETHODCALLTYPE GetResults(IInspectable** result) = 0;
};

// Windows.Management.Deployment.IDeploymentResult
struct IDeploymentResult : IInspectable {
    // The caller owns the returned string and frees it with WindowsDeleteString. A null HSTRING is
    // the empty string, not an error.
    virtual HRESULT STDMETHODCALLTYPE get_ErrorText(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ActivityId(GUID* value) = 0;
    // Two codes are in play: the return value says whether the property could be read, and the
    // value behind the pointer says how the deployment went. Both need a check.
    virtual HRESULT STDMETHODCALLTYPE get_ExtendedErrorCode(HRESULT* value) = 0;
};
inline constexpr GUID IID_IDeploymentResult = {
    0x2563B9AE, 0xB77D, 0x4C1F, {0x8A, 0x7B, 0x20, 0xE6, 0xAD, 0x51, 0x5E, 0xF3}};

// IIterable<Package> and IIterator<Package>, reached through returned pointers.
struct IPackageIterable : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE First(IInspectable** iterator) = 0;
};
struct IPackageIterator : IInspectable {
    // A new iterator already stands on the first element, so a loop tests get_HasCurrent, reads
    // this, then calls MoveNext; moving first would skip a package. Past the end, or in an empty
    // collection, the call fails.
    virtual HRESULT STDMETHODCALLTYPE get_Current(IInspectable** current) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_HasCurrent(boolean_t* hasCurrent) = 0;
    // Reports whether the iterator still stands on an element after the step, so its answer can
    // serve as the next loop condition.
    virtual HRESULT STDMETHODCALLTYPE MoveNext(boolean_t* hasCurrent) = 0;
};

// Windows.ApplicationModel.IPackage (the element the iterator gives)
struct IPackage : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Id(IInspectable** value) = 0;
};

// Windows.ApplicationModel.IPackageId, reached through IPackage::get_Id
struct IPackageId : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Version(UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Architecture(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResourceId(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Publisher(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PublisherId(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FullName(HSTRING* value) = 0;
};

// Windows.ApplicationModel.IPackage8
struct IPackage8 : IInspectable {
    // Another separate vtable, reached from a package with QueryInterface. The Location getters
    // return folder objects, while the Path getters below return strings.
    virtual HRESULT STDMETHODCALLTYPE get_EffectiveExternalLocation(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MachineExternalLocation(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UserExternalLocation(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InstalledPath(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MutablePath(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_EffectivePath(HSTRING* value) = 0;
    // Slot 12. The six getters before it must stay declared for this one to be reached.
    virtual HRESULT STDMETHODCALLTYPE get_EffectiveExternalPath(HSTRING* value) = 0;
};
inline constexpr GUID IID_IPackage8 = {
    0x2C584F7B, 0xCE2A, 0x4BE6, {0xA0, 0x93, 0x77, 0xCF, 0xBB, 0x2A, 0x7E, 0xA1}};

// Windows.Foundation.IAsyncInfo (declared by mingw-w64, its identifier here).
inline constexpr GUID IID_AsyncInfo = {0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

}  // namespace Veltrane::Native::Identity::DeploymentAbi
