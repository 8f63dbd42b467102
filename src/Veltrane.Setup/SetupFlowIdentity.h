// What the identity glue of the setup flow reaches besides the process-wide
// hooks (the trust-store hooks, the elevated launcher, the signing step's
// temporary folder): each empty member is the setup's own.
#pragma once

#include <functional>
#include <istream>
#include <memory>

#include "Veltrane.Setup/SetupFlow.h"
#include "native/Identity/IdentityTrustStep.h"
#include "native/Identity/PackageIdentity.h"

namespace Veltrane::Setup {

struct SetupFlow::IdentityParts {
    // The package manager of the search, the registration and the undo; empty: Windows'.
    std::shared_ptr<Native::Identity::IPackageDeployment> Deployment;
    // Whether the unsigned identity package is there, and its source; empty: the embedded one.
    std::function<bool()> HasIdentityPackage;
    Native::Identity::IdentityTrustStep::PackageSource OpenIdentityPackage;
    // Signs the package copy; empty: a throw-away certificate and the platform's signing call.
    Native::Identity::IdentityTrustStep::Signer Sign;
};

}  // namespace Veltrane::Setup
