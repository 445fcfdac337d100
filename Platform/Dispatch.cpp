#include "Platform/Dispatch.h"

#include <algorithm>
#include <atomic>

namespace Dispatch {

namespace {

EIsa DetectIsa() {
#if defined(__x86_64__) && !defined(KESTO_GENERIC)
  __builtin_cpu_init();
  // The 512-bit build keeps comparison results as vectors, which takes AVX512DQ (and VL, BW
  // for the narrower forms): every processor with AVX-512 but the first Xeon Phis has them.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw"))
    return EIsa::Avx512;
  if (__builtin_cpu_supports("avx2")) return EIsa::Avx2;
#endif
  return EIsa::Baseline;
}

const EIsa gBest = DetectIsa();
std::atomic<EIsa> gActive{gBest};

}  // namespace

EIsa BestIsa() { return gBest; }

EIsa ActiveIsa() { return gActive.load(std::memory_order_relaxed); }

void ForceIsa(EIsa Isa) { gActive.store(std::min(Isa, gBest)); }

const char* IsaName(EIsa Isa) {
  switch (Isa) {
    case EIsa::Avx512: return "avx512";
    case EIsa::Avx2: return "avx2";
    default: return "baseline";
  }
}

}  // namespace Dispatch
