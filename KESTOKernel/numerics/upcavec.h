#pragma once
// Vector helpers of the NIPALS kernels (upca.cpp, upcacoded.cpp): the W x W transpose of
// a tile of rows, and the lookup of doubles in a short table by lane indices. Every helper
// is inlined into the bodies of Platform/Dispatch.h, so each build gets its own code.
#include <utility>

#include "Platform/Dispatch.h"

namespace UpcaVec {

using Dispatch::TVec;

// The lane indices of one half of a butterfly stage (a constant, so that the shuffle is
// one instruction).
template <int W, int H, bool Hi, class Seq>
struct TStageMask;
template <int W, int H, bool Hi, int... P>
struct TStageMask<W, H, Hi, std::integer_sequence<int, P...>> {
  static constexpr typename TVec<W>::Mask Value = {(Hi ? ((P & H) ? W + P : P + H) : ((P & H) ? W + P - H : P))...};
};

#if defined(__clang__)
// clang's shuffle takes the lane indices as constant arguments.
template <int W, int H, bool Hi, int... P>
KESTO_KERNEL_INLINE void StageShuffle(typename TVec<W>::V& Out, const typename TVec<W>::V& A,
                                      const typename TVec<W>::V& B, std::integer_sequence<int, P...>) {
  Out = __builtin_shufflevector(A, B, (Hi ? ((P & H) ? W + P : P + H) : ((P & H) ? W + P - H : P))...);
}
#endif

// One butterfly stage of a W x W transpose: swaps bit H of the row index with bit H of the
// column index.
template <int W, int H>
KESTO_KERNEL_INLINE void TransposeStage(typename TVec<W>::V* R) {
#if !defined(__clang__)
  constexpr typename TVec<W>::Mask Lo = TStageMask<W, H, false, std::make_integer_sequence<int, W>>::Value;
  constexpr typename TVec<W>::Mask Hi = TStageMask<W, H, true, std::make_integer_sequence<int, W>>::Value;
#endif
#pragma GCC unroll 8
  for (int i = 0; i < W; ++i)
    if (!(i & H)) {
      const typename TVec<W>::V A = R[i], B = R[i + H];
#if defined(__clang__)
      StageShuffle<W, H, false>(R[i], A, B, std::make_integer_sequence<int, W>());
      StageShuffle<W, H, true>(R[i + H], A, B, std::make_integer_sequence<int, W>());
#else
      R[i] = __builtin_shuffle(A, B, Lo);
      R[i + H] = __builtin_shuffle(A, B, Hi);
#endif
    }
}

template <int W>
KESTO_KERNEL_INLINE void Transpose(typename TVec<W>::V* R) {
  if constexpr (W >= 2) TransposeStage<W, 1>(R);
  if constexpr (W >= 4) TransposeStage<W, 2>(R);
  if constexpr (W >= 8) TransposeStage<W, 4>(R);
}

// Unsigned lanes of the width of TVec<W>::Mask, for logical shifts.
template <int W>
struct TUVec {
  typedef unsigned long long U __attribute__((vector_size(W * sizeof(double))));
};

// R[j] = (Lo, Hi)[Idx[j] mod 2W]: the two registers as one table of 2W doubles.
template <int W>
KESTO_KERNEL_INLINE void Pick2(typename TVec<W>::V& R, const typename TVec<W>::V& Lo, const typename TVec<W>::V& Hi,
                               const typename TVec<W>::Mask& Idx) {
#if defined(__clang__)
  for (int j = 0; j < W; ++j) {
    const int k = static_cast<int>(Idx[j] & (2 * W - 1));
    R[j] = k < W ? Lo[k] : Hi[k - W];
  }
#else
  R = __builtin_shuffle(Lo, Hi, Idx);
#endif
}

// Out = lanes 0..3 (H = 0) or 4..7 (H = 1) of In, twice.
template <int H>
KESTO_KERNEL_INLINE void Halves(TVec<8>::V& Out, const TVec<8>::V& In) {
#if defined(__clang__)
  Out = __builtin_shufflevector(In, In, 4 * H, 4 * H + 1, 4 * H + 2, 4 * H + 3, 4 * H, 4 * H + 1, 4 * H + 2, 4 * H + 3);
#else
  constexpr TVec<8>::Mask M = {4 * H, 4 * H + 1, 4 * H + 2, 4 * H + 3, 4 * H, 4 * H + 1, 4 * H + 2, 4 * H + 3};
  Out = __builtin_shuffle(In, M);
#endif
}

}  // namespace UpcaVec
