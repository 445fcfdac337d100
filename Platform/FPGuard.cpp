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
#if defined(__x86_64__)
  // The status registers read and cleared directly: the C library's feclearexcept saves
  // and loads the whole x87 environment, some 100 ns, and the parallel sweeps take the
  // flags after every step. The six flags sit in the same bits of both registers and of
  // the FE_ constants.
  const unsigned Mx = __builtin_ia32_stmxcsr();
  unsigned short Sw;
  asm volatile("fnstsw %0" : "=am"(Sw));
  const int Fe = static_cast<int>((Mx | Sw) & FE_ALL_EXCEPT);
  if (Mx & FE_ALL_EXCEPT) __builtin_ia32_ldmxcsr(Mx & ~static_cast<unsigned>(FE_ALL_EXCEPT));
  if (Sw & FE_ALL_EXCEPT) asm volatile("fnclex");
  return ToBits(Fe);
#else
  int Bits = ToBits(std::fetestexcept(kWatched));
  std::feclearexcept(FE_ALL_EXCEPT);
  return Bits;
#endif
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
