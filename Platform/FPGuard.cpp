#include "Platform/FPGuard.h"

#include <cfenv>

#include "Platform/PlatformErrors.h"

namespace {
constexpr int kWatched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

int ToBits(int Fe) {
  int Bits = 0;
  if (Fe & FE_INVALID) Bits |= fpfInvalid;
  if (Fe & FE_DIVBYZERO) Bits |= fpfZeroDivide;
  if (Fe & FE_OVERFLOW) Bits |= fpfOverflow;
  return Bits;
}
}  // namespace

void FPClear() { std::feclearexcept(FE_ALL_EXCEPT); }

int FPTakeFlags() {
  int Bits = ToBits(std::fetestexcept(kWatched));
  std::feclearexcept(FE_ALL_EXCEPT);
  return Bits;
}

void FPRestoreFlags(int Flags) {
  int Fe = 0;
  if (Flags & fpfInvalid) Fe |= FE_INVALID;
  if (Flags & fpfZeroDivide) Fe |= FE_DIVBYZERO;
  if (Flags & fpfOverflow) Fe |= FE_OVERFLOW;
  if (Fe) std::feraiseexcept(Fe);  // masked: only the flags are set
}

void FPRaiseFlags(int Flags) {
  if (Flags == 0) return;
  FPClear();
  if (Flags & fpfInvalid) throw ERunError(SInvalidOp);
  if (Flags & fpfZeroDivide) throw ERunError(SZeroDivide);
  throw ERunError(SOverflow);
}

void FPCheck() {
  if (std::fetestexcept(kWatched)) FPRaiseFlags(FPTakeFlags());
}

void FPRaiseInvalid() { FPRaiseFlags(fpfInvalid); throw ERunError(SInvalidOp); }

void FPRaiseZeroDivide() { FPRaiseFlags(fpfZeroDivide); throw ERunError(SZeroDivide); }
