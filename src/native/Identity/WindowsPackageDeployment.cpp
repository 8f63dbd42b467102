// The Windows Runtime package manager behind IPackageDeployment: every call
// on a multithreaded apartment of the calling thread, through our own
// interface declarations, each deployment operation polled through
// IAsyncInfo until it ends.
#include <windows.h>
#include <asyncinfo.h>
#include <roapi.h>
#include <winstring.h>

#include <thread>

#include "core/Common/UniqueResource.h"
#include "native/Identity/CryptographicError.h"
#include "native/Identity/DeploymentAbi.h"
#include "native/Identity/PackageIdentity.h"

namespace Veltrane::Native::Identity {
namespace {

using namespace DeploymentAbi;
using Core::ComPtr;

// The pause between two status reads in Await; the end of an operation is noticed up to about this
// much late.
constexpr std::chrono::milliseconds PollInterval{25};

struct HStringTraits {
    using Type = HSTRING;
    // The platform represents an empty string as a null handle too, so an empty handle and an
    // empty text cannot be told apart.
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::WindowsDeleteString(h); }
};
using UniqueHString = Core::UniqueResource<HStringTraits>;

// Success codes other than S_OK, such as S_FALSE, pass as well.
void Check(HRESULT result, std::wstring_view what) {
    if (FAILED(result)) throw ComError(static_cast<std::int32_t>(result), CodeMessage(what, result));
}

UniqueHString Make(std::wstring_view text) {
    UniqueHString value;
    Check(::WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), value.put()), L"make a string");
    return value;
}

// Copies by length, so embedded nulls survive and the text does not depend on the handle's life. A
// null handle gives an empty text.
std::wstring TextOf(HSTRING value) {
    UINT32 length = 0;
    const wchar_t* raw = ::WindowsGetStringRawBuffer(value, &length);
    return raw ? std::wstring(raw, length) : std::wstring();
}

// The calling thread in a multithreaded apartment for the call's length.
class Apartment {
public:
    // S_FALSE, for a thread already in this kind of apartment, also counts as an entry and must be
    // paired with a RoUninitialize. Only the changed-mode case is not an entry, so entered_ stays
    // false there and the destructor leaves the thread's own apartment alone.
    Apartment() {
        const HRESULT result = ::RoInitialize(RO_INIT_MULTITHREADED);
        if (result == RPC_E_CHANGED_MODE) return;  // already in another apartment: calls go through proxies
        Check(result, L"enter the multithreaded apartment");
        entered_ = true;
    }
    ~Apartment() {
        if (entered_) ::RoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

private:
    bool entered_ = false;
};

template <typename T>
ComPtr<T> Query(IInspectable* object, const GUID& iid, std::wstring_view what) {
    ComPtr<T> result;
    Check(object->QueryInterface(iid, reinterpret_cast<void**>(result.put())), what);
    return result;
}

// Creates the object through its default constructor, which yields only the base interface, and
// then asks for the wanted one. A class or interface that the system lacks raises ComError.
template <typename T>
ComPtr<T> Activate(std::wstring_view className, const GUID& iid) {
    const UniqueHString name = Make(className);
    ComPtr<IInspectable> instance;
    Check(::RoActivateInstance(name.get(), instance.put()), L"make " + std::wstring(className));
    return Query<T>(instance.get(), iid, std::wstring(className));
}

// The URI class has no default constructor, so Activate cannot make it and its factory is used. A
// text that the class rejects raises ComError.
ComPtr<IInspectable> UriOf(std::wstring_view text) {
    const UniqueHString name = Make(L"Windows.Foundation.Uri");
    ComPtr<IUriRuntimeClassFactory> factory;
    Check(::RoGetActivationFactory(name.get(), IID_IUriRuntimeClassFactory, reinterpret_cast<void**>(factory.put())),
          L"make a URI");
    const UniqueHString value = Make(text);
    ComPtr<IInspectable> uri;
    Check(factory.get()->CreateUri(value.get(), uri.put()), L"make the URI " + std::wstring(text));
    return uri;
}

// Waits for the operation's end and reads how it ended.
DeploymentOutcome Await(ComPtr<IInspectable> started) {
    const auto info = Query<IAsyncInfo>(started.get(), IID_AsyncInfo, L"deployment operation");
    AsyncStatus status = AsyncStatus::Started;
    // There is no time limit here: the loop runs until the operation leaves Started, and the limit
    // is kept by the waiting side in PackageIdentity. A status that cannot be read throws instead
    // of giving an outcome.
    for (;;) {
        Check(info.get()->get_Status(&status), L"deployment operation status");
        if (status != AsyncStatus::Started) break;
        std::this_thread::sleep_for(PollInterval);
    }
    DeploymentOutcome outcome;
    if (status != AsyncStatus::Completed) {
        HRESULT code = E_FAIL;
        if (status == AsyncStatus::Canceled) code = HRESULT_FROM_WIN32(ERROR_CANCELLED);
        else if (FAILED(info.get()->get_ErrorCode(&code)) || SUCCEEDED(code)) code = E_FAIL;
        outcome.ErrorCode = static_cast<std::int32_t>(code);
    }
    // A failed operation often still has its result record with the system's own text.
    ComPtr<IInspectable> resultObject;
    // The cast makes no interface query, so started must be the very pointer that the start call
    // returned; another interface of the same object would have a different method table.
    auto* operation = reinterpret_cast<IDeploymentOperation*>(started.get());
    // Reading the record is best effort: a failure here leaves Result empty and the ErrorCode
    // found above unchanged.
    if (SUCCEEDED(operation->GetResults(resultObject.put())) && resultObject) {
        ComPtr<IDeploymentResult> result;
        if (SUCCEEDED(resultObject.get()->QueryInterface(IID_IDeploymentResult, reinterpret_cast<void**>(result.put())))) {
            DeploymentResult record;
            UniqueHString text;
            if (SUCCEEDED(result.get()->get_ErrorText(text.put()))) record.ErrorText = TextOf(text.get());
            HRESULT extended = S_OK;
            if (SUCCEEDED(result.get()->get_ExtendedErrorCode(&extended))) record.ExtendedErrorCode = extended;
            // Stored even when one of the two reads failed; that field then keeps its default, an
            // empty text or 0.
            outcome.Result = record;
        }
    }
    return outcome;
}

// The package's effective external location; none when it has none or it cannot be read.
std::optional<std::wstring> ExternalLocationOf(IInspectable* package) {
    ComPtr<IPackage8> withLocation;
    // A missing interface means no location here, not an error, so the search goes on with the
    // package's name alone.
    if (FAILED(package->QueryInterface(IID_IPackage8, reinterpret_cast<void**>(withLocation.put())))) return std::nullopt;
    UniqueHString path;
    if (FAILED(withLocation.get()->get_EffectiveExternalPath(path.put())) || !path) return std::nullopt;
    std::wstring text = TextOf(path.get());
    if (text.empty()) return std::nullopt;
    return text;
}

class WindowsDeployment final : public IPackageDeployment {
public:
    std::vector<RegisteredPackage> FindPackages(std::wstring_view name, std::wstring_view publisher) override {
        // Declared before the interface pointers so that it is destroyed last: they must be
        // released before RoUninitialize runs. The other two methods keep the same order.
        Apartment apartment;
        const auto manager = Activate<IPackageManager>(L"Windows.Management.Deployment.PackageManager", IID_IPackageManager);
        const UniqueHString nameText = Make(name), publisherText = Make(publisher);
        ComPtr<IInspectable> iterable;
        // The null user identifier stands for the current user.
        Check(manager.get()->FindPackagesByUserSecurityIdNamePublisher(nullptr, nameText.get(), publisherText.get(),
                                                                        iterable.put()),
              L"find the packages of " + std::wstring(name));
        std::vector<RegisteredPackage> found;
        if (!iterable) return found;
        ComPtr<IInspectable> iteratorObject;
        Check(reinterpret_cast<IPackageIterable*>(iterable.get())->First(iteratorObject.put()), L"list the packages");
        auto* iterator = reinterpret_cast<IPackageIterator*>(iteratorObject.get());
        boolean_t has = 0;
        // A Windows Runtime iterator starts on its first element, so HasCurrent is asked once
        // before the loop and MoveNext comes at the end of each round. An empty collection skips
        // the loop.
        Check(iterator->get_HasCurrent(&has), L"list the packages");
        while (has) {
            ComPtr<IInspectable> package;
            Check(iterator->get_Current(package.put()), L"read a package");
            ComPtr<IInspectable> id;
            Check(reinterpret_cast<IPackage*>(package.get())->get_Id(id.put()), L"read a package's identity");
            UniqueHString fullName;
            Check(reinterpret_cast<IPackageId*>(id.get())->get_FullName(fullName.put()), L"read a package's full name");
            // The name must be readable or the whole search throws, while the location may be
            // absent.
            found.push_back({TextOf(fullName.get()), ExternalLocationOf(package.get())});
            Check(iterator->MoveNext(&has), L"list the packages");
        }
        return found;
    }

    // Failures up to and including the start of the operation throw ComError; failures after it
    // come back in the outcome. PackageIdentity handles both ways.
    DeploymentOutcome AddPackage(std::wstring_view packageUri, const AddPackageSettings& settings) override {
        Apartment apartment;
        // Adding by URI with options needs this later interface; where the system lacks it, the
        // call ends here with ComError.
        const auto manager = Activate<IPackageManager9>(L"Windows.Management.Deployment.PackageManager", IID_IPackageManager9);
        const auto options = Activate<IAddPackageOptions>(L"Windows.Management.Deployment.AddPackageOptions",
                                                          IID_IAddPackageOptions);
        const auto external = UriOf(settings.ExternalLocationUri);
        Check(options.get()->put_ExternalLocationUri(external.get()), L"set the external location");
        Check(options.get()->put_ForceUpdateFromAnyVersion(settings.ForceUpdateFromAnyVersion ? 1 : 0),
              L"set the update option");
        const auto package = UriOf(packageUri);
        ComPtr<IInspectable> operation;
        Check(manager.get()->AddPackageByUriAsync(package.get(), reinterpret_cast<IInspectable*>(options.get()),
                                                  operation.put()),
              L"start the registration");
        return Await(std::move(operation));
    }

    DeploymentOutcome RemovePackage(std::wstring_view fullName) override {
        Apartment apartment;
        const auto manager = Activate<IPackageManager>(L"Windows.Management.Deployment.PackageManager", IID_IPackageManager);
        const UniqueHString name = Make(fullName);
        ComPtr<IInspectable> operation;
        // Starts the removal only; Await then blocks this thread until it ends.
        Check(manager.get()->RemovePackageAsync(name.get(), operation.put()), L"start the removal of " + std::wstring(fullName));
        return Await(std::move(operation));
    }
};

}  // namespace

// The object holds no state, since each call enters the apartment and makes its own manager, so
// one instance can serve several worker threads at once.
std::shared_ptr<IPackageDeployment> WindowsPackageDeployment() { return std::make_shared<WindowsDeployment>(); }

}  // namespace Veltrane::Native::Identity
