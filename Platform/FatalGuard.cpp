/*
 * Throws fatal errors, and prints them on standard error after flushing standard output.
 */
#include "Platform/FatalGuard.h"

#include <cstdio>

void FatalError(const std::string& Msg) { throw EFatalExit(Msg, kFatalExitCode); }

int ReportFatal(const EFatalExit& E) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", E.what());
  std::fflush(stderr);
  return E.ExitCode;
}
