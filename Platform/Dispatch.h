#pragma once
// One way to build and pick the vector code of a hot loop.
//
// A hot loop is written once, as a template body whose parameter is the vector width in
// doubles (8, 4 or 2) and that is always inlined:
//
//   template <int W> KESTO_KERNEL_INLINE void SweepBody(const double* A, int N, double* Out) {...}
//   KESTO_VARIANTS(Sweep, (const double* A, int N, double* Out), (A, N, Out), (8), (4), (2))
//
// KESTO_VARIANTS defines Sweep512 (AVX-512F), Sweep256 (AVX2) and Sweep128 (the x86-64
// baseline, SSE2): the same body compiled three times for three instruction sets; the
// last three arguments are the body's template arguments for each build. The caller picks
// one with KESTO_DISPATCH(Isa, Sweep, (A, N, Out)), Isa read once per call from ActiveIsa()
// so that the padding and tiles of one call agree. Every build computes each output element
// with the same operations in the same order (no contraction, see the compile options), so
// all builds give the same bits; the tests force each build in turn and compare.
//
// On processors other than x86-64, and in the generic build (KESTO_GENERIC), the three names
// are the same portable code (the target attributes are left out) and ActiveIsa() is
// Baseline.
namespace Dispatch {

enum class EIsa { Baseline, Avx2, Avx512 };

// The widest build the processor can run, found once at start.
EIsa BestIsa();
// The build in use: BestIsa() unless a test forced a narrower one.
EIsa ActiveIsa();
// Forces a build; one wider than BestIsa() is never used.
void ForceIsa(EIsa Isa);
// "avx512", "avx2" or "baseline".
const char* IsaName(EIsa Isa);

}  // namespace Dispatch

#define KESTO_KERNEL_INLINE [[gnu::always_inline]] inline

#include <cstring>

namespace Dispatch {

// W doubles as one vector value, and the lane mask of a comparison of two of them. Vector
// values never cross a call (the helpers are inlined and take references), so the builds
// of different widths share no vector calling convention.
template <int W>
struct TVec {
  typedef double V __attribute__((vector_size(W * sizeof(double))));
  typedef long long Mask __attribute__((vector_size(W * sizeof(double))));
};

template <class V>
KESTO_KERNEL_INLINE void LoadV(V& X, const double* P) {
  std::memcpy(&X, P, sizeof(V));
}

template <class V>
KESTO_KERNEL_INLINE void StoreV(double* P, const V& X) {
  std::memcpy(P, &X, sizeof(V));
}

}  // namespace Dispatch

#define KESTO_UNPAREN(...) __VA_ARGS__
#if defined(__x86_64__) && !defined(KESTO_GENERIC)
#define KESTO_TARGET_512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw")))
#define KESTO_TARGET_256 __attribute__((target("avx2")))
#else
#define KESTO_TARGET_512
#define KESTO_TARGET_256
#endif

#define KESTO_VARIANTS(Name, Params, Args, T512, T256, T128)                                         \
  KESTO_TARGET_512 void Name##512 Params { Name##Body<KESTO_UNPAREN T512> Args; } \
  KESTO_TARGET_256 void Name##256 Params { Name##Body<KESTO_UNPAREN T256> Args; } \
  void Name##128 Params { Name##Body<KESTO_UNPAREN T128> Args; }

#define KESTO_DISPATCH(Isa, Name, Args)                \
  switch (Isa) {                                       \
    case ::Dispatch::EIsa::Avx512: Name##512 Args; break; \
    case ::Dispatch::EIsa::Avx2: Name##256 Args; break;   \
    default: Name##128 Args; break;                    \
  }
