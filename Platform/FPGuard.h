#pragma once
// Floating-point failures. Arithmetic runs with the exceptions masked; the sticky status
// flags of the thread are tested at check points and turned into the failure of the
// request. Underflow and inexact results stay silent.
//
// Rule for callers: a value must be stored (to an array or a variable that is read
// afterwards) before FPCheck, since a pure register computation may be scheduled after
// the flag test. FPCheckValue forces that order for a single value.
#include <cmath>

enum : int { fpfInvalid = 1, fpfZeroDivide = 2, fpfOverflow = 4 };

// Clears the failure flags of the calling thread.
void FPClear();
// Returns the failure flags of the calling thread (a set of fpf* bits) and clears them.
int FPTakeFlags();
// Sets the given fpf* bits in the calling thread's flags.
void FPRestoreFlags(int Flags);
// Raises the failure for the given bits: invalid before zero-divide before overflow.
void FPRaiseFlags(int Flags);
// Raises the pending failure of the calling thread, if any.
void FPCheck();
[[noreturn]] void FPRaiseInvalid();
[[noreturn]] void FPRaiseZeroDivide();

// The value is computed before the flags are read.
inline void FPCheckValue(double X) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("" : : "x"(X) : "memory");
#elif defined(__aarch64__)
  asm volatile("" : : "w"(X) : "memory");
#else
  volatile double Stored = X;
  (void)Stored;
#endif
  FPCheck();
}

// A comparison in which a NaN takes part is an invalid operation.
inline void FPCheckNaN(double X) {
  if (std::isnan(X)) FPRaiseInvalid();
}
