/*
 * Holds one process-wide phase callback. ReportProgress forwards a text only when one is set.
 */
#include "Platform/Progress.h"

#include <utility>

namespace {
std::function<void(const std::string&)>& Hook() {
  static std::function<void(const std::string&)> H;
  return H;
}
}  // namespace

void SetProgressHook(std::function<void(const std::string& Phase)> H) { Hook() = std::move(H); }

bool ProgressWanted() { return static_cast<bool>(Hook()); }

void ReportProgress(const std::string& Phase) {
  if (Hook()) Hook()(Phase);
}

std::string GroupedCount(long long N) {
  const bool Negative = N < 0;
  // For the lowest long long, -(N + 1) still fits, and adding 1 as unsigned gives its magnitude
  // without overflow.
  std::string Digits = std::to_string(Negative ? -(N + 1) + 1ULL : static_cast<unsigned long long>(N));
  std::string Out;
  const int Len = static_cast<int>(Digits.size());
  for (int i = 0; i < Len; ++i) {
    // A blank precedes each digit that has a multiple of three digits after it, so 1234567 gives
    // "1 234 567".
    if (i > 0 && (Len - i) % 3 == 0) Out += ' ';
    Out += Digits[static_cast<size_t>(i)];
  }
  return Negative ? "-" + Out : Out;
}
