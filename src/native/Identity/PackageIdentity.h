// The product's sparse identity package for the current user: find it,
// register it with the install folder as its external location, remove it.
//
// The package manager is reached through IPackageDeployment (the Windows
// Runtime's by default; tests give their own). Every call runs on a
// thread-pool task of its own and the caller waits at most the limit (30 s):
// work still pending then is left to end on its own, its eventual error
// observed and dropped, and the caller goes on without blocking on it.
// Deployment errors come back as user texts (DeploymentErrors). An object
// holds only its options; its members may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Threading/Task.h"

namespace Veltrane::Native::Identity {

// What a search found: the package's full name and the path of its
// effective external location, when it has one.
struct RegisteredPackage {
    std::wstring FullName;
    std::optional<std::wstring> ExternalLocation;
    bool operator==(const RegisteredPackage&) const = default;
    // "RegisteredPackage { FullName = ..., ExternalLocation = ... }"
    std::wstring ToString() const;
};

// The result record of a deployment operation that ended.
struct DeploymentResult {
    std::wstring ErrorText;
    // 0 when none.
    std::int32_t ExtendedErrorCode = 0;
    bool operator==(const DeploymentResult&) const = default;
};

// How one deployment operation ended: ErrorCode 0 when it completed, else
// the operation's own error (a cancellation included); its result record
// when it gave one (also after an error).
struct DeploymentOutcome {
    std::optional<DeploymentResult> Result;
    std::int32_t ErrorCode = 0;
    bool operator==(const DeploymentOutcome&) const = default;
};

struct AddPackageSettings {
    std::wstring ExternalLocationUri;
    bool ForceUpdateFromAnyVersion = false;
    bool operator==(const AddPackageSettings&) const = default;
};

// The package manager's three operations. Each blocks its calling thread
// (a worker of PackageIdentity) until the platform answers; a call that
// cannot be made raises ComError.
class IPackageDeployment {
public:
    virtual ~IPackageDeployment() = default;
    // The current user's packages of that name and publisher.
    virtual std::vector<RegisteredPackage> FindPackages(std::wstring_view name, std::wstring_view publisher) = 0;
    // Registers the package at the URI and waits for the operation's end.
    virtual DeploymentOutcome AddPackage(std::wstring_view packageUri, const AddPackageSettings& settings) = 0;
    // Removes the package by its full name and waits for the operation's end.
    virtual DeploymentOutcome RemovePackage(std::wstring_view fullName) = 0;
};

// The Windows Runtime package manager, on a multithreaded apartment of the calling thread.
std::shared_ptr<IPackageDeployment> WindowsPackageDeployment();

class PackageIdentity {
public:
    static constexpr std::wstring_view PackageName = L"Morvik.Kestrin";
    static constexpr std::wstring_view Publisher = L"CN=Morvik";
    static constexpr std::chrono::milliseconds DefaultLimit{30000};

    // Waits for pending work at most the limit: true when it finished in
    // time. Given the limit and a wait for some time. Tests give one that
    // runs out at once, so the limit is shown without being waited for.
    using Deadline = std::function<bool(std::chrono::milliseconds limit,
                                        const std::function<bool(std::chrono::milliseconds)>& waitFor)>;

    struct Options {
        // None: the Windows package manager.
        std::shared_ptr<IPackageDeployment> Deployment;
        std::chrono::milliseconds Limit = DefaultLimit;
        // None: waits the limit.
        Deadline Wait;
    };

    PackageIdentity();
    explicit PackageIdentity(Options options);

    // The first package of the current user with the product's name and
    // publisher, or none. The task fails with TimeoutError after the limit,
    // and with the package manager's error (ComError) when it cannot search.
    Core::Threading::Task<std::optional<RegisteredPackage>> FindAsync() const;
    // Registers the signed package with the install folder as its external
    // location: none on success, else the user text. Never fails.
    Core::Threading::Task<std::optional<std::wstring>> RegisterAsync(std::wstring packagePath,
                                                                     std::wstring installFolder) const;
    // Removes every package of the current user with that name and
    // publisher; returns when they are gone. Raises InvalidOperationError
    // with the user text when a removal fails, TimeoutError after the limit,
    // the package manager's error when it cannot be asked. No package: done.
    void Remove(std::wstring_view name, std::wstring_view publisher) const;

    // The user text of a deployment failure, ending in " (HRESULT 0x<8 digits>)".
    static std::wstring Describe(const std::optional<DeploymentResult>& result, const std::exception* error);
    // The result code of an error, as Describe reads it.
    static std::int32_t ResultCodeOf(const std::exception& error) noexcept;
    // "file:///C:/Users/a%20b/Programs/Kestrin/": the full path of the
    // folder with a trailing backslash, as a file URI whose path is
    // percent-encoded (UTF-8) wherever a character is not plainly safe.
    static std::wstring ExternalUriOf(std::wstring_view folder);
    // The same for a file.
    static std::wstring FileUriOf(std::wstring_view path);

private:
    bool WaitFor(const std::function<bool(std::chrono::milliseconds)>& wait) const;
    std::wstring LimitSeconds() const;

    Options options_;
};

}  // namespace Veltrane::Native::Identity
