/*
 * Finds, registers and removes packages through an IPackageDeployment, bounding each wait by the
 * limit in the options. The blocking platform call runs in an inner task that captures values and
 * the shared deployment pointer, so it can outlive its caller. FindAsync and RegisterAsync add an
 * outer task that does the waiting, while Remove waits on the calling thread. An inner task's
 * result is read only after the wait has reported it finished. Failures are turned by ResultCodeOf
 * and Describe into one text with a code.
 */
#include "native/Identity/PackageIdentity.h"

#include <windows.h>

#include "core/Common/Errors.h"
#include "core/Common/Hex.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "core/Notifications/DeploymentErrors.h"
#include "native/Identity/CryptographicError.h"

namespace Veltrane::Native::Identity {
namespace {

using Core::Threading::StartTask;
using Core::Threading::Task;
using std::chrono::milliseconds;

// Slash and colon count as safe so that separators and the colon after a drive letter stay
// readable in the URI.
bool UriSafe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/' || c == ':';
}

// The path part of a URI: separators as "/", every other byte of the UTF-8
// text that is not plainly safe as "%XX", so "#", "%", "?", spaces and
// letters beyond ASCII can never end or change the path.
std::wstring EncodePath(std::wstring_view path) {
    std::wstring uri;
    for (const char c : Core::WideToUtf8(path)) {
        // Turned before the safety test, or a backslash would come out as an escape instead of a
        // separator.
        const char byte = c == '\\' ? '/' : c;
        if (UriSafe(static_cast<unsigned char>(byte)))
            uri.push_back(static_cast<wchar_t>(byte));
        else
            uri += L"%" + Core::Hex::Encode(std::string_view(&byte, 1));
    }
    return uri;
}

std::wstring UriOfFullPath(std::wstring path) {
    // The UNC form must be tested first, since it also starts with the shorter prefix:
    // "\\?\UNC\server\share" loses 8 characters and becomes "\\server\share", where the second
    // branch would leave "UNC\server\share".
    if (path.starts_with(L"\\\\?\\UNC\\")) path = L"\\\\" + path.substr(8);
    else if (path.starts_with(L"\\\\?\\")) path = path.substr(4);
    if (path.starts_with(L"\\\\")) return L"file:" + EncodePath(path);  // "file://server/share/..."
    return L"file:///" + EncodePath(path);
}

}  // namespace

std::wstring RegisteredPackage::ToString() const {
    return L"RegisteredPackage { FullName = " + FullName + L", ExternalLocation = " + ExternalLocation.value_or(L"") +
           L" }";
}

PackageIdentity::PackageIdentity() : PackageIdentity(Options{}) {}

// An empty deployment or wait is replaced here once, so the other methods use both without a null
// test.
PackageIdentity::PackageIdentity(Options options) : options_(std::move(options)) {
    if (!options_.Deployment) options_.Deployment = WindowsPackageDeployment();
    if (!options_.Wait)
        options_.Wait = [](milliseconds limit, const std::function<bool(milliseconds)>& waitFor) { return waitFor(limit); };
}

bool PackageIdentity::WaitFor(const std::function<bool(milliseconds)>& wait) const {
    return options_.Wait(options_.Limit, wait);
}

// 30000 ms gives "30", 1500 gives "2" and 499 gives "0".
std::wstring PackageIdentity::LimitSeconds() const {
    // Whole seconds, halves rounded away from zero.
    return std::to_wstring((options_.Limit.count() + 500) / 1000);
}

Task<std::optional<RegisteredPackage>> PackageIdentity::FindAsync() const {
    // The shared pointer keeps the deployment alive for a search that outlasts this object.
    const auto deployment = options_.Deployment;
    const Task<std::optional<RegisteredPackage>> search = StartTask([deployment]() -> std::optional<RegisteredPackage> {
        auto found = deployment->FindPackages(PackageName, Publisher);
        if (found.empty()) return std::nullopt;
        return found.front();
    });
    // A copy instead of this, because the returned task may still run after the object is gone.
    const PackageIdentity self = *this;
    return StartTask([self, search]() -> std::optional<RegisteredPackage> {
        // A search still running is left to end on its own; its result is dropped.
        if (!self.WaitFor([&](milliseconds limit) { return search.WaitFor(limit); }))
            throw Core::TimeoutError(L"finding " + std::wstring(PackageName) + L" did not finish within " +
                                     self.LimitSeconds() + L" s");
        return search.Get();
    });
}

Task<std::optional<std::wstring>> PackageIdentity::RegisterAsync(std::wstring packagePath,
                                                                 std::wstring installFolder) const {
    const PackageIdentity self = *this;
    return StartTask([self, packagePath, installFolder]() -> std::optional<std::wstring> {
        // Building the URIs lies inside the try as well, so a bad path also ends as a text and not
        // as a failed task.
        try {
            const AddPackageSettings settings{ExternalUriOf(installFolder), true};
            const std::wstring packageUri = FileUriOf(packagePath);
            const auto deployment = self.options_.Deployment;
            // The URI and settings are captured by value: after a timeout the outer task ends
            // while this one may still be using them.
            const Task<DeploymentOutcome> registration =
                StartTask([deployment, packageUri, settings] { return deployment->AddPackage(packageUri, settings); });
            // A registration still running is left to end on its own; its outcome is dropped.
            if (!self.WaitFor([&](milliseconds limit) { return registration.WaitFor(limit); }))
                return L"registration did not finish within " + self.LimitSeconds() + L" s";
            const DeploymentOutcome outcome = registration.Get();
            // The operation's own error is looked at before the record. Wrapping it in a ComError
            // gives Describe a code and a message to fall back on when the record lacks them.
            if (outcome.ErrorCode != 0) {
                const ComError error(outcome.ErrorCode, CodeMessage(L"registration", outcome.ErrorCode));
                return Describe(outcome.Result, &error);
            }
            // An operation can end with ErrorCode 0 and still report an extended error; that
            // counts as a failure.
            if (outcome.Result && outcome.Result->ExtendedErrorCode != 0) return Describe(outcome.Result, nullptr);
            return std::nullopt;
        } catch (const std::exception& error) {
            return Describe(std::nullopt, &error);
        } catch (...) {
            // With neither record nor error, Describe yields code 0 and "unknown error".
            return Describe(std::nullopt, nullptr);
        }
    });
}

void PackageIdentity::Remove(std::wstring_view name, std::wstring_view publisher) const {
    const auto deployment = options_.Deployment;
    // Name and publisher are copied into the task, since the caller's views may end before a
    // removal that ran past the limit. The first failure throws and leaves the packages after it
    // in place.
    const Task<void> removal = StartTask([deployment, name = std::wstring(name), publisher = std::wstring(publisher)] {
        for (const RegisteredPackage& package : deployment->FindPackages(name, publisher)) {
            const DeploymentOutcome outcome = deployment->RemovePackage(package.FullName);
            if (outcome.ErrorCode != 0) {
                const ComError error(outcome.ErrorCode, CodeMessage(L"removal of " + package.FullName, outcome.ErrorCode));
                throw Core::InvalidOperationError(Describe(outcome.Result, &error), 0, std::make_exception_ptr(error));
            }
            if (outcome.Result && outcome.Result->ExtendedErrorCode != 0)
                throw Core::InvalidOperationError(Describe(outcome.Result, nullptr));
        }
    });
    // A removal still running is left to end on its own; its error is dropped.
    if (!WaitFor([&](milliseconds limit) { return removal.WaitFor(limit); }))
        throw Core::TimeoutError(L"removing " + std::wstring(name) + L" did not finish within " + LimitSeconds() + L" s");
    // Raises the removal's error, if it had one, on the calling thread.
    removal.Get();
}

std::int32_t PackageIdentity::ResultCodeOf(const std::exception& error) noexcept {
    if (const auto* coded = dynamic_cast<const CodedError*>(&error)) return coded->HResult();
    if (dynamic_cast<const Core::TimeoutError*>(&error)) return static_cast<std::int32_t>(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    if (const auto* own = dynamic_cast<const Core::Error*>(&error); own && own->Win32Code() != 0) {
        const std::uint32_t code = own->Win32Code();
        // A value with the top bit set is already an HRESULT and passes unchanged; a plain Win32
        // code is wrapped, so 5 becomes 0x80070005.
        return static_cast<std::int32_t>(code & 0x80000000u ? code : HRESULT_FROM_WIN32(code));
    }
    return static_cast<std::int32_t>(E_FAIL);
}

// Code and text are chosen separately, each from the record first and then from the error. A
// record with text but extended code 0, plus an error coded 0x80070005, gives the record's text
// with the error's code.
std::wstring PackageIdentity::Describe(const std::optional<DeploymentResult>& result, const std::exception* error) {
    std::int32_t code = 0;
    if (result && result->ExtendedErrorCode != 0) code = result->ExtendedErrorCode;
    else if (error) code = ResultCodeOf(*error);
    std::wstring text;
    if (result && !Core::Strings::IsBlank(result->ErrorText)) text = std::wstring(Core::Strings::Trim(result->ErrorText));
    else if (error) text = Core::MessageOf(*error);
    else text = L"unknown error";
    return Core::Notifications::DeploymentErrors::Describe(code, text) + L" (HRESULT 0x" + CodeHex(code) + L")";
}

std::wstring PackageIdentity::ExternalUriOf(std::wstring_view folder) {
    std::wstring full = Core::Paths::FullPath(folder);
    if (!full.ends_with(L'\\')) full.push_back(L'\\');
    return UriOfFullPath(std::move(full));
}

std::wstring PackageIdentity::FileUriOf(std::wstring_view path) { return UriOfFullPath(Core::Paths::FullPath(path)); }

}  // namespace Veltrane::Native::Identity
