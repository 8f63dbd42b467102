// A package manager for the undo of package entries (Wine has none): it
// holds a list of packages, finds them by name and publisher and removes them
// on request, or answers every removal with a set failure. Any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/Identity/PackageIdentity.h"

namespace Veltrane::Tests {

class PackageShelf final : public Native::Identity::IPackageDeployment {
public:
    using DeploymentOutcome = Native::Identity::DeploymentOutcome;
    using RegisteredPackage = Native::Identity::RegisteredPackage;

    struct Package {
        std::wstring Name, Publisher, FullName;
    };
    explicit PackageShelf(std::vector<Package> packages) : packages_(std::move(packages)) {}

    std::vector<std::wstring> FullNames() {
        std::lock_guard lock(mutex_);
        std::vector<std::wstring> names;
        for (const auto& p : packages_) names.push_back(p.FullName);
        return names;
    }
    std::optional<DeploymentOutcome> FailWith;

    std::vector<RegisteredPackage> FindPackages(std::wstring_view name, std::wstring_view publisher) override {
        std::lock_guard lock(mutex_);
        std::vector<RegisteredPackage> found;
        for (const auto& p : packages_)
            if (p.Name == name && p.Publisher == publisher) found.push_back({p.FullName, std::nullopt});
        return found;
    }
    DeploymentOutcome AddPackage(std::wstring_view, const Native::Identity::AddPackageSettings&) override {
        return {};
    }
    DeploymentOutcome RemovePackage(std::wstring_view fullName) override {
        std::lock_guard lock(mutex_);
        if (FailWith) return *FailWith;
        std::erase_if(packages_, [&](const Package& p) { return p.FullName == fullName; });
        return {};
    }

private:
    std::mutex mutex_;
    std::vector<Package> packages_;
};

}  // namespace Veltrane::Tests
