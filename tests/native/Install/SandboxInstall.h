// Moved to the shared test helpers; this name stays for the tests that include it.
#pragma once

#include "support/SandboxInstall.h"
