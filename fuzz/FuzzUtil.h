#pragma once
// What the fuzz targets share: a broken invariant aborts with its text (a finding), and
// the failures a reader may end with are expected outcomes.
#include <cstdio>
#include <cstdlib>

#include "Platform/FatalGuard.h"
#include "Platform/PlatformErrors.h"

[[noreturn]] inline void Broken(const char* What) {
  std::fprintf(stderr, "invariant broken: %s\n", What);
  std::abort();
}

inline void Check(bool Ok, const char* What) {
  if (!Ok) Broken(What);
}

// Runs Body; false when it ended with a run-time failure or a fatal guard (exit code 1).
template <class F>
bool Guarded(F&& Body) {
  try {
    Body();
    return true;
  } catch (const ERunError&) {
  } catch (const EFatalExit& E) {
    Check(E.ExitCode == 1, "a fatal guard ends with exit code 1");
  }
  return false;
}
