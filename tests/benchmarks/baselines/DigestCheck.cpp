// The dry run's baseline for the setup benchmark: a program that carries the
// same payload as the setup and only checks the archive's SHA-256 against
// its digest. Exit code 0 when they match, 3 when not.
#include "Baseline.h"

int wmain() { return Veltrane::Benchmarks::VerifiedArchive() ? 0 : 3; }
