// A package manager for tests: a shelf of the current user's packages that
// searches by name and publisher, registers (every registration is kept as
// a call, and one that succeeds puts the product's package on the shelf)
// and removes by full name. The platform's own is missing under Wine.
// Any thread.
#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/Identity/CryptographicError.h"
#include "native/Identity/PackageIdentity.h"

namespace Veltrane::Tests {

class PackageShelf final : public Native::Identity::IPackageDeployment {
public:
    struct Package {
        std::wstring Name, Publisher, FullName;
        std::optional<std::wstring> ExternalLocation;
    };
    struct Registration {
        std::wstring PackageUri;
        Native::Identity::AddPackageSettings Settings;
    };

    explicit PackageShelf(std::vector<Package> packages = {}) : packages_(std::move(packages)) {}

    // What a search raises (the package manager cannot be asked); none: it answers.
    std::optional<Native::Identity::ComError> FindError;
    // What a registration and a removal answer; none: they succeed.
    std::optional<Native::Identity::DeploymentOutcome> AddAnswer;
    std::optional<Native::Identity::DeploymentOutcome> FailWith;
    // The package a successful registration puts on the shelf; its external
    // location is the registration's location URI.
    Package Registered{L"Morvik.Kestrin", L"CN=Morvik", L"Morvik.Kestrin_1.0.0.0_neutral__m1", std::nullopt};

    std::vector<std::wstring> FullNames() {
        std::lock_guard lock(mutex_);
        std::vector<std::wstring> names;
        for (const auto& p : packages_) names.push_back(p.FullName);
        return names;
    }
    std::vector<Registration> Registrations() {
        std::lock_guard lock(mutex_);
        return registrations_;
    }

    std::vector<Native::Identity::RegisteredPackage> FindPackages(std::wstring_view name,
                                                                  std::wstring_view publisher) override {
        std::lock_guard lock(mutex_);
        if (FindError) throw *FindError;
        std::vector<Native::Identity::RegisteredPackage> found;
        for (const auto& p : packages_)
            if (p.Name == name && p.Publisher == publisher) found.push_back({p.FullName, p.ExternalLocation});
        return found;
    }
    Native::Identity::DeploymentOutcome AddPackage(std::wstring_view packageUri,
                                                   const Native::Identity::AddPackageSettings& settings) override {
        std::lock_guard lock(mutex_);
        registrations_.push_back({std::wstring(packageUri), settings});
        if (AddAnswer) return *AddAnswer;
        Package added = Registered;
        added.ExternalLocation = settings.ExternalLocationUri;
        std::erase_if(packages_, [&](const Package& p) { return p.FullName == added.FullName; });
        packages_.push_back(std::move(added));
        return {};
    }
    Native::Identity::DeploymentOutcome RemovePackage(std::wstring_view fullName) override {
        std::lock_guard lock(mutex_);
        if (FailWith) return *FailWith;
        std::erase_if(packages_, [&](const Package& p) { return p.FullName == fullName; });
        return {};
    }

private:
    std::mutex mutex_;
    std::vector<Package> packages_;
    std::vector<Registration> registrations_;
};

}  // namespace Veltrane::Tests
