#include "Platform/FatalGuard.h"

#include <cstdio>
#include <cstdlib>

namespace {
TFatalHook& Hook() {
  static TFatalHook H;
  return H;
}
}  // namespace

void SetFatalHook(TFatalHook H) { Hook() = std::move(H); }

void FatalError(const std::string& Msg) {
  if (Hook()) {
    Hook()(Msg, kFatalExitCode);
  } else {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", Msg.c_str());
    std::fflush(stderr);
  }
  std::exit(kFatalExitCode);
}

void SetThrowingFatalHook() {
  SetFatalHook([](const std::string& Msg, int Code) { throw EFatalExit(Msg, Code); });
}
