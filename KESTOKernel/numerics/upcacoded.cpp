#include "KESTOKernel/numerics/upcacoded.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "KESTOKernel/numerics/upcavec.h"
#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"

namespace {

using Dispatch::LoadV;
using Dispatch::StoreV;
using Dispatch::TVec;
using UpcaVec::TUVec;

constexpr int kGroup = 8;         // rows of one code word
constexpr int kMaxValues = 256;   // one byte
constexpr int kPage = 16;         // a table is kept in whole pages of 16 values
constexpr int kSlice = 32;        // columns of one task of the column sums
constexpr int kPlainTaskPairs = 8;  // the same for the plain columns beside pairs
constexpr int kBlockGroups = 8;   // groups a task of scores starts at a multiple of
constexpr int kPairTilesTogether = 4;  // tiles of pairs summed in one sweep over the rows, a task
constexpr int kAhead = 8;  // groups the column sums fetch their codes ahead

// The widest build looks values up with register shuffles of 16-value pages; the others
// (and clang, whose shuffles take constant indices) load them one by one.
#if defined(__clang__)
template <int W>
constexpr bool kPicks = false;
#else
template <int W>
constexpr bool kPicks = W == 8;
#endif

// Tiles of plain columns summed together: with pairs only the few columns left over (most
// of them with larger tables) are plain, a tile a task, so that they do not hold up the
// pass; without pairs, four tiles.
template <int W>
constexpr int kPlainTiles = kPicks<W> ? 1 : 4;

// What the kernels read. The codes of the scores lie in column order. The column sums of
// the widest build take most columns as pairs whose two tables fit in one of 16 values (the
// second column's codes moved past the first one's values), four pairs to a tile of eight
// columns, with codes of their own; the other columns (and in the other builds all
// columns) are read from the codes of the scores.
using TColInfo = TCodedColumns::TColInfo;

struct TView {
  const std::uint64_t* Codes;      // [g * Nvar + c - 1]
  const double* Tab;               // the values, or their products with the loadings
  const TColInfo* Info;            // by column
  const int* Multi;                // the columns of more than one page, ascending, then Nvar + 1
  const std::uint64_t* PairCodes;  // [(tile / NP * Groups + g) * 8 NP + 8 * (tile % NP) + vector], NP = kPairTilesTogether
  const double* PairTab;           // [64 * tile + 16 * pair + value]
  const int* Plain;                // the columns read from the codes of the scores
  const double* const* DefT;       // scores of the removed components (whole groups)
  const double* const* DefC;       // their loadings by column
  const double* const* DefPairC;   // and by pair: [32 * tile + 8 * pair + lane]
  int NDef, Rows, Nvar, Groups;
};

// Lane j: byte B + j of Word in the low bits, where Shift[j] is 8 B + 8 j; the lookups
// read only the bits they need.
template <int W>
KESTO_KERNEL_INLINE void Indices(typename TVec<W>::Mask& Idx, std::uint64_t Word, const typename TUVec<W>::U& Shift) {
  using U = typename TUVec<W>::U;
  Idx = (typename TVec<W>::Mask)((U{} + Word) >> Shift);
}

// R = the values of codes Idx in one table (Pages pages of 16 values).
template <int W, bool Multi>
KESTO_KERNEL_INLINE void Decode(typename TVec<W>::V& R, const double* Tab, int Pages, const typename TVec<W>::Mask& Idx) {
  using V = typename TVec<W>::V;
  using M = typename TVec<W>::Mask;
  if constexpr (kPicks<W>) {
    V Lo, Hi;
    LoadV(Lo, Tab);
    LoadV(Hi, Tab + W);
    UpcaVec::Pick2<W>(R, Lo, Hi, Idx);
    if constexpr (Multi) {
      const M Page = (Idx >> 4) & 15;
      for (int p = 1; p < Pages; ++p) {
        LoadV(Lo, Tab + kPage * p);
        LoadV(Hi, Tab + kPage * p + W);
        V S;
        UpcaVec::Pick2<W>(S, Lo, Hi, Idx);
        R = Page == (M{} + p) ? S : R;
      }
    }
  } else {
    (void)Pages;
    alignas(64) double Got[W];
#pragma GCC unroll 8
    for (int j = 0; j < W; ++j) Got[j] = Tab[Idx[j] & 255];
    LoadV(R, Got);
  }
}

// z = z - t_1 * C_1, then - t_2 * C_2, ...: the K removed components, each with the
// deflation's product and difference; Tk holds their scores of the rows, Ck their loadings
// of the column. (With K < 0, for any number of components, the callers loop themselves.)
template <int W, int K>
KESTO_KERNEL_INLINE void Deflate(typename TVec<W>::V& z, const typename TVec<W>::V* Tk, const double* Ck) {
  if constexpr (K > 0) {
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) z = z - Tk[k] * Ck[k];
  }
}

// Scores of the NS lane sets of a block, column c (any table).
template <int W, int K, int NS, int KT>
KESTO_KERNEL_INLINE void ScoreColumn(const TView& Vw, int c, double Cc, const std::uint64_t* const* Word,
                                     const typename TUVec<W>::U* Shift, const typename TVec<W>::V (*Tk)[KT],
                                     const int* Row0, typename TVec<W>::V* Acc) {
  using V = typename TVec<W>::V;
  const TColInfo I = Vw.Info[c];
  const double* Tab = Vw.Tab + I.Off;
  double Ck[KT];
  for (int k = 0; k < KT; ++k) Ck[k] = K > 0 ? Vw.DefC[k][c] : 0.0;
#pragma GCC unroll 8
  for (int s = 0; s < NS; ++s) {
    typename TVec<W>::Mask Idx;
    Indices<W>(Idx, Word[s][c - 1], Shift[s]);
    V z;
    Decode<W, true>(z, Tab, I.Pages, Idx);
    if constexpr (K == 0) {
      Acc[s] = Acc[s] + z;  // the table holds the products z * C[c]
    } else if constexpr (K > 0) {
      Deflate<W, K>(z, Tk[s], Ck);
      Acc[s] = Acc[s] + z * Cc;
    } else {
      for (int k = 0; k < Vw.NDef; ++k) {
        V T;
        LoadV(T, Vw.DefT[k] + Row0[s]);
        z = z - T * Vw.DefC[k][c];
      }
      Acc[s] = Acc[s] + z * Cc;
    }
  }
}

// The same for columns C0..C1, whose tables are one page each, one after the other.
template <int W, int K, int NS, int KT>
KESTO_KERNEL_INLINE void ScoreRun(const TView& Vw, int C0, int C1, const double* C, const std::uint64_t* const* Word,
                                  const typename TUVec<W>::U* Shift, const typename TVec<W>::V (*Tk)[KT],
                                  const int* Row0, typename TVec<W>::V* Acc) {
  using V = typename TVec<W>::V;
  const std::uint64_t* Wp[NS];
  for (int s = 0; s < NS; ++s) Wp[s] = Word[s] + C0 - 1;
  const double* Tab = Vw.Tab + Vw.Info[C0].Off;
  const double* Dk[KT];
  for (int k = 0; k < KT; ++k) Dk[k] = K > 0 ? Vw.DefC[k] + C0 : nullptr;
  const double* Cp = C + C0;
  const int N = C1 - C0 + 1;
  for (int i = 0; i < N; ++i) {
    double Ck[KT];
    for (int k = 0; k < KT; ++k) Ck[k] = K > 0 ? Dk[k][i] : 0.0;
#pragma GCC unroll 8
    for (int s = 0; s < NS; ++s) {
      typename TVec<W>::Mask Idx;
      Indices<W>(Idx, Wp[s][i], Shift[s]);
      V z;
      Decode<W, false>(z, Tab + kPage * i, 1, Idx);
      if constexpr (K == 0) {
        Acc[s] = Acc[s] + z;
      } else if constexpr (K > 0) {
        Deflate<W, K>(z, Tk[s], Ck);
        Acc[s] = Acc[s] + z * Cp[i];
      } else {
        for (int k = 0; k < Vw.NDef; ++k) {
          V T;
          LoadV(T, Vw.DefT[k] + Row0[s]);
          z = z - T * Vw.DefC[k][C0 + i];
        }
        Acc[s] = Acc[s] + z * Cp[i];
      }
    }
  }
}

// Tn[r] = the sum over c = 1..Nvar ascending of z[r][c] * C[c], rows of groups G0..G1.
// Eight sets of W rows are scored together, one accumulator each; sets past G1 repeat
// G1's rows and are not stored. The columns of one page are taken in runs between the
// others.
template <int W, int K>
KESTO_KERNEL_INLINE void CodedScoresBody(const TView& Vw, int G0, int G1, const double* C, double* Tn) {
  using V = typename TVec<W>::V;
  using U = typename TUVec<W>::U;
  constexpr int NS = 8;
  constexpr int KT = K > 0 ? K : 1;
  U Shift[NS];
  for (int s = 0; s < NS; ++s)
    for (int j = 0; j < W; ++j) Shift[s][j] = static_cast<unsigned long long>(8 * ((s * W + j) % kGroup));
  for (int g0 = G0; g0 <= G1; g0 += NS * W / kGroup) {
    const std::uint64_t* Word[NS];
    int Row0[NS];
    V Tk[NS][KT];
    V Acc[NS];
    for (int s = 0; s < NS; ++s) {
      const int g = std::min(g0 + s * W / kGroup, G1);
      Word[s] = Vw.Codes + static_cast<std::size_t>(g) * static_cast<std::size_t>(Vw.Nvar);
      Row0[s] = g * kGroup + (s * W) % kGroup;
      Acc[s] = V{};
      for (int k = 0; k < KT; ++k)
        if (K > 0) LoadV(Tk[s][k], Vw.DefT[k] + Row0[s]);
    }
    int c = 1;
    for (const int* Next = Vw.Multi;; ++Next) {
      if (c < *Next) ScoreRun<W, K, NS, KT>(Vw, c, *Next - 1, C, Word, Shift, Tk, Row0, Acc);
      if (*Next > Vw.Nvar) break;
      ScoreColumn<W, K, NS, KT>(Vw, *Next, C[*Next], Word, Shift, Tk, Row0, Acc);
      c = *Next + 1;
    }
    for (int s = 0; s < NS; ++s) {
      if (g0 + s * W / kGroup > G1) continue;
      alignas(64) double Out[W];
      StoreV(Out, Acc[s]);
      for (int j = 0; j < W; ++j)
        if (Row0[s] + j < Vw.Rows) Tn[Row0[s] + j] = Out[j];
    }
  }
}

// The columns of one block of the column sums read from the codes of the scores: NT
// tiles of W columns.
template <int W, int NT>
struct TPlainBlock {
  int Col[NT * W];              // word offset in a group: column - 1
  const double* Tab[NT * W];
  int Pages[NT * W];
  double Ck[4][NT * W];         // loadings of the first removed components
};

// One set of W rows (from Row0, the words of their group at Word) added to the column
// sums of a plain block: the products in lanes of rows, transposed to lanes of columns,
// then added row after row. Masked: rows past the end add +0, which leaves a sum as it
// is (a sum that starts at +0 never becomes -0).
template <int W, int K, bool Masked, bool Simple, int NT>
KESTO_KERNEL_INLINE void SumPlainRows(const TView& Vw, const TPlainBlock<W, NT>& B, const std::uint64_t* Word,
                                      const typename TUVec<W>::U& Shift, int Row0, const double* T,
                                      typename TVec<W>::V* Acc) {
  using V = typename TVec<W>::V;
  using M = typename TVec<W>::Mask;
  constexpr int KT = K > 0 ? K : 1;
  V t;
  LoadV(t, T + Row0);
  V Tk[KT];
  for (int k = 0; k < KT; ++k)
    if (K > 0) LoadV(Tk[k], Vw.DefT[k] + Row0);
  M Keep{};
  if constexpr (Masked)
    for (int j = 0; j < W; ++j) Keep[j] = Row0 + j < Vw.Rows ? -1 : 0;
#pragma GCC unroll 4
  for (int u = 0; u < NT; ++u) {
    V X[W];
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) {
      const int q = u * W + i;
      M Idx;
      Indices<W>(Idx, Word[B.Col[q]], Shift);
      Decode<W, !Simple>(X[i], B.Tab[q], B.Pages[q], Idx);
      if constexpr (K > 0) {
        double Ck[KT];
        for (int k = 0; k < KT; ++k) Ck[k] = B.Ck[k][q];
        Deflate<W, K>(X[i], Tk, Ck);
      } else if constexpr (K < 0) {
        for (int k = 0; k < Vw.NDef; ++k) {
          V Tr;
          LoadV(Tr, Vw.DefT[k] + Row0);
          X[i] = X[i] - Tr * Vw.DefC[k][B.Col[q] + 1];
        }
      }
      X[i] = X[i] * t;
      if constexpr (Masked) X[i] = Keep ? X[i] : V{};
    }
    UpcaVec::Transpose<W>(X);
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) Acc[u] = Acc[u] + X[i];
  }
}

template <int W, int K, bool Simple, int NT>
KESTO_KERNEL_INLINE void SumPlainBlock(const TView& Vw, const TPlainBlock<W, NT>& B,
                                       const typename TUVec<W>::U* Shift, const double* T, typename TVec<W>::V* Acc) {
  constexpr int Parts = kGroup / W;
  const int Full = Vw.Rows / kGroup;
  for (int g = 0; g < Full; ++g) {
    const std::uint64_t* Word = Vw.Codes + static_cast<std::size_t>(g) * static_cast<std::size_t>(Vw.Nvar);
    // Each group's words lie in another page, where the hardware does not fetch ahead.
    if (g + kAhead < Vw.Groups)
      for (int q = 0; q < NT * W; q += 8)
        __builtin_prefetch(Word + static_cast<std::size_t>(kAhead) * static_cast<std::size_t>(Vw.Nvar) + B.Col[q]);
#pragma GCC unroll 4
    for (int h = 0; h < Parts; ++h) SumPlainRows<W, K, false, Simple, NT>(Vw, B, Word, Shift[h], g * kGroup + h * W, T, Acc);
  }
  if (Full < Vw.Groups) {
    const std::uint64_t* Word = Vw.Codes + static_cast<std::size_t>(Full) * static_cast<std::size_t>(Vw.Nvar);
    for (int h = 0; h < Parts; ++h) SumPlainRows<W, K, true, Simple, NT>(Vw, B, Word, Shift[h], Full * kGroup + h * W, T, Acc);
  }
}

// Q[s] = the sum over all rows in order of z[r][c] * T[r] for the columns c = Plain[s] of
// slots S0..S1 (whole blocks of kPlainTiles<W> tiles of W columns). T holds whole groups.
template <int W, int K>
KESTO_KERNEL_INLINE void CodedPlainSumsBody(const TView& Vw, int S0, int S1, const double* T, double* Q) {
  using V = typename TVec<W>::V;
  using U = typename TUVec<W>::U;
  constexpr int NT = kPlainTiles<W>;
  constexpr int Parts = kGroup / W;
  U Shift[Parts];
  for (int h = 0; h < Parts; ++h)
    for (int j = 0; j < W; ++j) Shift[h][j] = static_cast<unsigned long long>(8 * (h * W + j));
  for (int sb = S0; sb <= S1; sb += NT * W) {
    TPlainBlock<W, NT> B;
    bool Simple = true;
    for (int q = 0; q < NT * W; ++q) {
      const int c = Vw.Plain[sb + q];
      const TColInfo I = Vw.Info[c];
      B.Col[q] = c - 1;
      B.Tab[q] = Vw.Tab + I.Off;
      B.Pages[q] = I.Pages;
      for (int k = 0; k < 4; ++k) B.Ck[k][q] = k < Vw.NDef ? Vw.DefC[k][c] : 0.0;
      Simple = Simple && I.Pages == 1;
    }
    V Acc[NT];
    for (int u = 0; u < NT; ++u) Acc[u] = V{};
    if (Simple)
      SumPlainBlock<W, K, true, NT>(Vw, B, Shift, T, Acc);
    else
      SumPlainBlock<W, K, false, NT>(Vw, B, Shift, T, Acc);
    for (int u = 0; u < NT; ++u) StoreV(Q + sb + u * W, Acc[u]);
  }
}

// The tables and the removed loadings of NP tiles of pairs, held in registers through all
// the rows.
template <int NP, int KT>
struct TPairBlock {
  TVec<8>::V Tab[NP][4][2];
  TVec<8>::V Ck[NP][4][KT];
};

// One group (8 rows from Row0) added to the column sums of NP tiles of pairs. Vector i of
// a tile holds pair i mod 4, its first column in lanes 0..3 and its second in lanes 4..7,
// for rows 0..3 (i < 4) or 4..7: the tile as it is after the transpose's last stage, so
// that two stages remain.
template <int K, bool Masked, int NP, int KT>
KESTO_KERNEL_INLINE void SumPairRows(const TView& Vw, const TPairBlock<NP, KT>& B, const std::uint64_t* Word,
                                     const TUVec<8>::U& Shift, int Row0, const double* T, int P0, TVec<8>::V* Acc) {
  using V = TVec<8>::V;
  using M = TVec<8>::Mask;
  constexpr M Lo = {0, 1, 2, 3, 0, 1, 2, 3}, Hi = {4, 5, 6, 7, 4, 5, 6, 7};
  V t, th[2];
  LoadV(t, T + Row0);
  UpcaVec::Halves<0>(th[0], t);
  UpcaVec::Halves<1>(th[1], t);
  V Tk[2][KT];
  for (int k = 0; k < KT; ++k)
    if (K > 0) {
      V R;
      LoadV(R, Vw.DefT[k] + Row0);
      UpcaVec::Halves<0>(Tk[0][k], R);
      UpcaVec::Halves<1>(Tk[1][k], R);
    }
  const M Rows = M{} + (Vw.Rows - Row0);
  const M Keep[2] = {Lo < Rows, Hi < Rows};  // rows of the group that exist
#pragma GCC unroll 4
  for (int u = 0; u < NP; ++u) {
    V X[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      M Idx;
      Indices<8>(Idx, Word[8 * u + i], Shift);
      UpcaVec::Pick2<8>(X[i], B.Tab[u][i & 3][0], B.Tab[u][i & 3][1], Idx);
      if constexpr (K > 0) {
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) X[i] = X[i] - Tk[i >> 2][k] * B.Ck[u][i & 3][k];
      } else if constexpr (K < 0) {
        for (int k = 0; k < Vw.NDef; ++k) {
          V R, Th, Ck;
          LoadV(R, Vw.DefT[k] + Row0);
          if (i < 4)
            UpcaVec::Halves<0>(Th, R);
          else
            UpcaVec::Halves<1>(Th, R);
          LoadV(Ck, Vw.DefPairC[k] + 32 * (P0 + u) + 8 * (i & 3));
          X[i] = X[i] - Th * Ck;
        }
      }
      X[i] = X[i] * th[i >> 2];
      if constexpr (Masked) X[i] = Keep[i >> 2] ? X[i] : V{};
    }
    UpcaVec::TransposeStage<8, 1>(X);
    UpcaVec::TransposeStage<8, 2>(X);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) Acc[u] = Acc[u] + X[i];
  }
}

// Q[8 p + i] = the sum over all rows in order of z[r][c] * T[r] for the columns of the
// pair tiles P0..P1, slot i of a tile: lane i after the transpose (the first columns of
// pairs 0..3, then their second columns). Only in the widest build.
template <int W, int K>
KESTO_KERNEL_INLINE void CodedPairSumsBody(const TView& Vw, int P0, int P1, const double* T, double* Q) {
  if constexpr (kPicks<W>) {
    using V = TVec<8>::V;
    constexpr int NP = kPairTilesTogether;
    constexpr int KT = K > 0 ? K : 1;
    TUVec<8>::U Shift;
    for (int j = 0; j < 8; ++j) Shift[j] = static_cast<unsigned long long>(8 * j);
    for (int pb = P0; pb <= P1; pb += NP) {
      TPairBlock<NP, KT> B;
      for (int u = 0; u < NP; ++u)
        for (int p = 0; p < 4; ++p) {
          LoadV(B.Tab[u][p][0], Vw.PairTab + 64 * (pb + u) + 16 * p);
          LoadV(B.Tab[u][p][1], Vw.PairTab + 64 * (pb + u) + 16 * p + 8);
          for (int k = 0; k < KT; ++k)
            if (K > 0) LoadV(B.Ck[u][p][k], Vw.DefPairC[k] + 32 * (pb + u) + 8 * p);
        }
      V Acc[NP];
      for (int u = 0; u < NP; ++u) Acc[u] = V{};
      // The words of a block's groups lie one after the other.
      const std::uint64_t* Words = Vw.PairCodes + static_cast<std::size_t>(pb / NP) * static_cast<std::size_t>(Vw.Groups) * 8 * NP;
      const int Full = Vw.Rows / kGroup;
      for (int g = 0; g < Full; ++g)
        SumPairRows<K, false, NP, KT>(Vw, B, Words + 8 * NP * static_cast<std::size_t>(g), Shift, g * kGroup, T, pb, Acc);
      if (Full < Vw.Groups)
        SumPairRows<K, true, NP, KT>(Vw, B, Words + 8 * NP * static_cast<std::size_t>(Full), Shift, Full * kGroup, T, pb, Acc);
      for (int u = 0; u < NP; ++u) StoreV(Q + 8 * (pb + u), Acc[u]);
    }
  } else {
    (void)Vw, (void)P0, (void)P1, (void)T, (void)Q;
  }
}

// The values after all removed components, groups G0..G1, for the flags of their
// arithmetic; Sink keeps the results alive.
template <int W>
KESTO_KERNEL_INLINE void CodedDeflatedBody(const TView& Vw, int G0, int G1, std::uint64_t* Sink) {
  using V = typename TVec<W>::V;
  using M = typename TVec<W>::Mask;
  using U = typename TUVec<W>::U;
  constexpr int Parts = kGroup / W;
  M Bits{};
  for (int g = G0; g <= G1; ++g) {
    const std::uint64_t* Word = Vw.Codes + static_cast<std::size_t>(g) * static_cast<std::size_t>(Vw.Nvar);
    for (int h = 0; h < Parts; ++h) {
      U Shift;
      for (int j = 0; j < W; ++j) Shift[j] = static_cast<unsigned long long>(8 * (h * W + j));
      const int Row0 = g * kGroup + h * W;
      for (int c = 1; c <= Vw.Nvar; ++c) {
        const TColInfo I = Vw.Info[c];
        M Idx;
        Indices<W>(Idx, Word[c - 1], Shift);
        V z;
        Decode<W, true>(z, Vw.Tab + I.Off, I.Pages, Idx);
        for (int k = 0; k < Vw.NDef; ++k) {
          V Tr;
          LoadV(Tr, Vw.DefT[k] + Row0);
          z = z - Tr * Vw.DefC[k][c];
        }
        Bits = Bits | (M)z;
      }
    }
  }
  std::uint64_t S = 0;
  for (int j = 0; j < W; ++j) S |= static_cast<std::uint64_t>(Bits[j]);
  *Sink |= S;
}

// The builds for components removed before: none, one, two (unrolled), any number.
#define KESTO_CODED_BODY(Name, Suffix, K, Params, Args)                     \
  template <int W>                                                           \
  KESTO_KERNEL_INLINE void Name##Suffix##Body Params {                       \
    Name##Body<W, K> Args;                                                   \
  }                                                                          \
  KESTO_VARIANTS(Name##Suffix, Params, Args, (8), (4), (2))
#define KESTO_CODED_VARIANTS(Suffix, K)                                                                          \
  KESTO_CODED_BODY(CodedScores, Suffix, K, (const TView& Vw, int G0, int G1, const double* C, double* Tn),      \
                   (Vw, G0, G1, C, Tn))                                                                         \
  KESTO_CODED_BODY(CodedPlainSums, Suffix, K, (const TView& Vw, int S0, int S1, const double* T, double* Q),    \
                   (Vw, S0, S1, T, Q))                                                                          \
  KESTO_CODED_BODY(CodedPairSums, Suffix, K, (const TView& Vw, int P0, int P1, const double* T, double* Q),     \
                   (Vw, P0, P1, T, Q))

KESTO_CODED_VARIANTS(D0, 0)
KESTO_CODED_VARIANTS(D1, 1)
KESTO_CODED_VARIANTS(D2, 2)
KESTO_CODED_VARIANTS(DN, -1)
#undef KESTO_CODED_VARIANTS
#undef KESTO_CODED_BODY

KESTO_VARIANTS(CodedDeflated, (const TView& Vw, int G0, int G1, std::uint64_t* Sink), (Vw, G0, G1, Sink), (8), (4),
               (2))

#define KESTO_BY_REMOVED(Name, Args)                          \
  switch (Vw.NDef) {                                          \
    case 0: KESTO_DISPATCH(Isa, Name##D0, Args) break;        \
    case 1: KESTO_DISPATCH(Isa, Name##D1, Args) break;        \
    case 2: KESTO_DISPATCH(Isa, Name##D2, Args) break;        \
    default: KESTO_DISPATCH(Isa, Name##DN, Args) break;       \
  }

void CodedScores(Dispatch::EIsa Isa, const TView& Vw, int G0, int G1, const double* C, double* Tn) {
  KESTO_BY_REMOVED(CodedScores, (Vw, G0, G1, C, Tn))
}

void CodedPlainSums(Dispatch::EIsa Isa, const TView& Vw, int S0, int S1, const double* T, double* Q) {
  KESTO_BY_REMOVED(CodedPlainSums, (Vw, S0, S1, T, Q))
}

void CodedPairSums(Dispatch::EIsa Isa, const TView& Vw, int P0, int P1, const double* T, double* Q) {
  KESTO_BY_REMOVED(CodedPairSums, (Vw, P0, P1, T, Q))
}
#undef KESTO_BY_REMOVED

// Pairs need the shuffles of the widest build.
bool UsesPairs(Dispatch::EIsa Isa) { return kPicks<8> && Isa == Dispatch::EIsa::Avx512; }

}  // namespace

bool TCodedColumns::Build(const TMatrix& Z, int Lb, int Ub, int Nvar) {
  FRows = Ub - Lb + 1;
  FNvar = Nvar;
  FGroups = (FRows + kGroup - 1) / kGroup;
  const std::size_t NV = static_cast<std::size_t>(Nvar);
  FCodes.assign(static_cast<std::size_t>(FGroups) * NV, 0);
  std::vector<std::vector<std::uint64_t>> Values(NV + 1);
  unsigned char* Bytes = reinterpret_cast<unsigned char*>(FCodes.data());
  const std::size_t RowBytes = NV * 8;
  const long Work = static_cast<long>(FRows) * Nvar;
  // Columns split between threads; each column's values get their codes in the order they
  // first occur.
  const bool Over = ParallelAny(1, Nvar, Work, [&](int From, int To) {
    constexpr int kSlots = 2 * kMaxValues;
    const std::size_t NC = static_cast<std::size_t>(To - From + 1);
    std::vector<std::uint64_t> Key(NC * kSlots);
    std::vector<short> Slot(NC * kSlots, -1);
    std::vector<std::uint64_t> Prev(NC);
    std::vector<int> PrevCode(NC, -1);
    for (int r = 0; r < FRows; ++r) {
      const double* z = Z[static_cast<std::size_t>(Lb + r)].data();
      unsigned char* Out = Bytes + static_cast<std::size_t>(r / kGroup) * RowBytes + r % kGroup;
      for (int c = From; c <= To; ++c) {
        const std::size_t k = static_cast<std::size_t>(c - From);
        std::uint64_t b;
        std::memcpy(&b, z + c, sizeof b);
        int Code = PrevCode[k];
        if (Code < 0 || Prev[k] != b) {
          std::uint64_t* Keys = Key.data() + k * kSlots;
          short* Codes = Slot.data() + k * kSlots;
          unsigned h = static_cast<unsigned>((b * 0x9E3779B97F4A7C15ULL) >> 55);
          while (Codes[h] >= 0 && Keys[h] != b) h = (h + 1) & (kSlots - 1);
          if (Codes[h] < 0) {
            std::vector<std::uint64_t>& V = Values[static_cast<std::size_t>(c)];
            if (static_cast<int>(V.size()) == kMaxValues) return true;
            Keys[h] = b;
            Codes[h] = static_cast<short>(V.size());
            V.push_back(b);
          }
          Code = Codes[h];
          Prev[k] = b;
          PrevCode[k] = Code;
        }
        Out[static_cast<std::size_t>(c - 1) * 8] = static_cast<unsigned char>(Code);
      }
    }
    // Rows past the end of the last group repeat the last row.
    unsigned char* Last = Bytes + static_cast<std::size_t>(FGroups - 1) * RowBytes;
    for (int j = FRows - (FGroups - 1) * kGroup; j < kGroup; ++j)
      for (int c = From; c <= To; ++c) {
        unsigned char* W = Last + static_cast<std::size_t>(c - 1) * 8;
        W[j] = W[(FRows - 1) % kGroup];
      }
    return false;
  });
  if (Over) {
    FCodes.clear();
    FCodes.shrink_to_fit();
    return false;
  }
  const auto Count = [&](int c) { return static_cast<int>(Values[static_cast<std::size_t>(c)].size()); };
  const auto Value = [&](int c, int k) {
    double V;
    std::memcpy(&V, &Values[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)], sizeof V);
    return V;
  };

  // The tables in column order, whole pages; a page's unused entries repeat the first value.
  FInfo.assign(NV + 1, TColInfo{0, 0});
  FMulti.clear();
  int Total = 0;
  for (int c = 1; c <= Nvar; ++c) {
    const int Pages = (Count(c) + kPage - 1) / kPage;
    FInfo[static_cast<std::size_t>(c)] = TColInfo{Total, Pages};
    Total += Pages * kPage;
    if (Pages > 1) FMulti.push_back(c);
  }
  FMulti.push_back(Nvar + 1);
  FTab.assign(static_cast<std::size_t>(Total), 0.0);
  for (int c = 1; c <= Nvar; ++c) {
    const TColInfo I = FInfo[static_cast<std::size_t>(c)];
    for (int k = 0; k < I.Pages * kPage; ++k) FTab[static_cast<std::size_t>(I.Off + k)] = Value(c, k < Count(c) ? k : 0);
  }
  FScaled.assign(FTab.size(), 0.0);

  // Pairs for the widest build: the column of the most values with the one of the fewest
  // that fits with it, in whole blocks of four tiles of four pairs.
  std::vector<std::pair<int, int>> Pairs;
  if (kPicks<8>) {
    std::vector<int> Small;
    for (int c = 1; c <= Nvar; ++c)
      if (Count(c) <= kPage) Small.push_back(c);
    std::stable_sort(Small.begin(), Small.end(), [&](int a, int b) { return Count(a) > Count(b); });
    for (std::size_t i = 0, j = Small.size(); j > 0 && i + 1 < j;) {
      if (Count(Small[i]) + Count(Small[j - 1]) <= kPage) {
        Pairs.push_back({Small[i], Small[j - 1]});
        --j;
      }
      ++i;
    }
    Pairs.resize(Pairs.size() / (4 * kPairTilesTogether) * (4 * kPairTilesTogether));
  }
  FPairTiles = static_cast<int>(Pairs.size()) / 4;
  const std::size_t PS = static_cast<std::size_t>(8 * FPairTiles);
  std::vector<char> Paired(NV + 1, 0);
  FPairCols.assign(PS, 0);
  FPairTab.assign(PS * 8, 0.0);
  for (std::size_t q = 0; q < Pairs.size(); ++q) {
    const std::size_t t = q / 4, p = q % 4;
    const int A = Pairs[q].first, B = Pairs[q].second;
    Paired[static_cast<std::size_t>(A)] = Paired[static_cast<std::size_t>(B)] = 1;
    FPairCols[8 * t + p] = A;
    FPairCols[8 * t + 4 + p] = B;
    double* T = FPairTab.data() + 64 * t + 16 * p;
    for (int k = 0; k < kPage; ++k)
      T[k] = k < Count(A) ? Value(A, k) : k < Count(A) + Count(B) ? Value(B, k - Count(A)) : Value(A, 0);
  }
  // Vector i of tile t: pair i mod 4, rows 0..3 (i < 4) or 4..7, its first column's codes
  // in bytes 0..3 and its second's (past the first's values) in bytes 4..7.
  FPairCodes.assign(static_cast<std::size_t>(FGroups) * PS, 0);
  ParallelChunks(0, FGroups - 1, Work, [&](int G0, int G1) {
    constexpr std::size_t NP = kPairTilesTogether;
    for (int g = G0; g <= G1; ++g) {
      const unsigned char* Row = Bytes + static_cast<std::size_t>(g) * RowBytes;
      for (std::size_t q = 0; q < Pairs.size(); ++q) {
        const std::size_t t = q / 4, p = q % 4;
        unsigned char* Out = reinterpret_cast<unsigned char*>(
            FPairCodes.data() + (t / NP * static_cast<std::size_t>(FGroups) + static_cast<std::size_t>(g)) * 8 * NP + 8 * (t % NP));
        const unsigned char* A = Row + static_cast<std::size_t>(Pairs[q].first - 1) * 8;
        const unsigned char* B = Row + static_cast<std::size_t>(Pairs[q].second - 1) * 8;
        const unsigned char Shift = static_cast<unsigned char>(Count(Pairs[q].first));
        for (int Half = 0; Half < 2; ++Half) {
          unsigned char* W = Out + (4 * static_cast<std::size_t>(Half) + p) * 8;
          for (int j = 0; j < 4; ++j) {
            W[j] = A[4 * Half + j];
            W[4 + j] = static_cast<unsigned char>(B[4 * Half + j] + Shift);
          }
        }
      }
    }
  });

  // The columns read from the codes of the scores, then copies of the last up to whole
  // tasks. With pairs: those left over, tiles with larger tables first (the longest tasks
  // start first); without: all, those of one page first (so that they share no block with
  // the others, which take the longer decoding).
  const auto PlainOf = [&](bool Pairs) {
    std::vector<int> L;
    for (int Multi = 0; Multi < 2; ++Multi)
      for (int c = 1; c <= Nvar; ++c)
        if ((FInfo[static_cast<std::size_t>(c)].Pages > 1) == (Multi == (Pairs ? 0 : 1)) &&
            !(Pairs && Paired[static_cast<std::size_t>(c)]))
          L.push_back(c);
    while (!L.empty() && L.size() % static_cast<std::size_t>(Pairs ? kPlainTaskPairs : kSlice) != 0) L.push_back(L.back());
    return L;
  };
  FPlainPairs = PlainOf(true);
  FPlainAll = PlainOf(false);
  // Where each column's sum lands.
  FSlotPairs.assign(NV + 1, 0);
  FSlotAll.assign(NV + 1, 0);
  for (std::size_t i = PS; i-- > 0;) FSlotPairs[static_cast<std::size_t>(FPairCols[i])] = static_cast<int>(i);
  for (std::size_t i = FPlainPairs.size(); i-- > 0;) FSlotPairs[static_cast<std::size_t>(FPlainPairs[i])] = static_cast<int>(PS + i);
  for (std::size_t i = FPlainAll.size(); i-- > 0;) FSlotAll[static_cast<std::size_t>(FPlainAll[i])] = static_cast<int>(i);

  FT.assign(static_cast<std::size_t>(FGroups) * kGroup, 0.0);
  FQ.assign(std::max(PS + FPlainPairs.size(), FPlainAll.size()), 0.0);
  FDefT.clear();
  FDefC.clear();
  FDefPairC.clear();
  FDefTp.clear();
  FDefCp.clear();
  FDefPairCp.clear();
  return true;
}

TCodedColumns::TCodedColumns() = default;
TCodedColumns::~TCodedColumns() = default;

void TCodedColumns::Run(int Team, Dispatch::EIsa Isa, const double* C, const double* To, double* Tn, double* Q,
                        bool ScoresGiven, double& S, double& D) {
  const int Saved = FPTakeFlags();
  const bool Pairs = UsesPairs(Isa);
  const std::vector<int>& Plain = Pairs ? FPlainPairs : FPlainAll;
  const std::vector<int>& Slot = Pairs ? FSlotPairs : FSlotAll;
  TView Vw{FCodes.data(), FTab.data(), FInfo.data(), FMulti.data(), FPairCodes.data(), FPairTab.data(),
           Plain.data(), FDefTp.data(), FDefCp.data(), FDefPairCp.data(), static_cast<int>(FDefT.size()),
           FRows, FNvar, FGroups};
  int PrepFlags = 0;
  if (!ScoresGiven) {
    if (Vw.NDef == 0) {
      // The first component's products z * C[c], once per value.
      for (int c = 1; c <= FNvar; ++c) {
        const TColInfo I = FInfo[static_cast<std::size_t>(c)];
        for (int k = I.Off; k < I.Off + I.Pages * kPage; ++k)
          FScaled[static_cast<std::size_t>(k)] = FTab[static_cast<std::size_t>(k)] * C[c];
      }
      Vw.Tab = FScaled.data();
    }
    ParallelChunkRange(0, FGroups - 1, Team, Team * kChunksPerThread, kBlockGroups,
                       [&](int G0, int G1) { CodedScores(Isa, Vw, G0, G1, C, Tn); });
    PrepFlags = FPTakeFlags();
    Vw.Tab = FTab.data();
  }
  // The scores in whole groups: rows past the end repeat the last row.
  std::copy(Tn, Tn + FRows, FT.begin());
  std::fill(FT.begin() + FRows, FT.end(), Tn[FRows - 1]);
  const int PairSlices = Pairs ? FPairTiles / kPairTilesTogether : 0;
  const int PlainWidth = Pairs ? kPlainTaskPairs : kSlice;
  const int PlainTasks = static_cast<int>(Plain.size()) / PlainWidth;
  double* Qp = FQ.data();
  double* QPlain = Qp + (Pairs ? 8 * FPairTiles : 0);
  double Ss = 0.0, Dd = 0.0;
  // The tasks: the plain columns, the sums of the squared scores and changes, the slices
  // of four tiles of pairs.
  const int Tasks = PlainTasks + 1 + PairSlices;
  ParallelChunkRange(0, Tasks - 1, Team, Tasks, 1, [&](int From, int Last) {
    for (int t = From; t <= Last; ++t) {
      if (t < PlainTasks) {
        const int S0 = PlainWidth * t;
        CodedPlainSums(Isa, Vw, S0, S0 + PlainWidth - 1, FT.data(), QPlain);
      } else if (t == PlainTasks) {
        if (ScoresGiven) continue;
        for (int r = 0; r < FRows; ++r) {
          Ss = Ss + Tn[r] * Tn[r];
          Dd = Dd + (To[r] - Tn[r]) * (To[r] - Tn[r]);
        }
      } else {
        const int P0 = kPairTilesTogether * (t - PlainTasks - 1);
        CodedPairSums(Isa, Vw, P0, P0 + kPairTilesTogether - 1, FT.data(), Qp);
      }
    }
  });
  const int FoldFlags = FPTakeFlags();
  FPRaiseFlags(Saved | PrepFlags);
  FPRaiseFlags(FoldFlags);
  for (int c = 1; c <= FNvar; ++c) Q[c] = Qp[static_cast<std::size_t>(Slot[static_cast<std::size_t>(c)])];
  S = Ss;
  D = Dd;
}

void TCodedColumns::Deflate(const double* T, const double* C) {
  std::vector<double> Tk(static_cast<std::size_t>(FGroups) * kGroup, T[FRows - 1]);
  std::copy(T, T + FRows, Tk.begin());
  FDefT.push_back(std::move(Tk));
  FDefC.emplace_back(C, C + FNvar + 1);
  std::vector<double> Pc(static_cast<std::size_t>(32 * FPairTiles));
  for (std::size_t t = 0; t < static_cast<std::size_t>(FPairTiles); ++t)
    for (std::size_t p = 0; p < 4; ++p)
      for (std::size_t j = 0; j < 8; ++j) Pc[32 * t + 8 * p + j] = C[FPairCols[8 * t + (j < 4 ? 0 : 4) + p]];
  FDefPairC.push_back(std::move(Pc));
  FDefTp.clear();
  FDefCp.clear();
  FDefPairCp.clear();
  for (const auto& V : FDefT) FDefTp.push_back(V.data());
  for (const auto& V : FDefC) FDefCp.push_back(V.data());
  for (const auto& V : FDefPairC) FDefPairCp.push_back(V.data());
  const TView Vw{FCodes.data(), FTab.data(), FInfo.data(), FMulti.data(), FPairCodes.data(), FPairTab.data(),
                 FPlainAll.data(), FDefTp.data(), FDefCp.data(), FDefPairCp.data(), static_cast<int>(FDefT.size()),
                 FRows, FNvar, FGroups};
  const Dispatch::EIsa Isa = Dispatch::ActiveIsa();
  const long Work = static_cast<long>(FRows) * FNvar;
  std::atomic<std::uint64_t> Sink{0};
  ParallelChunks(0, FGroups - 1, Work, [&](int G0, int G1) {
    std::uint64_t S = 0;
    KESTO_DISPATCH(Isa, CodedDeflated, (Vw, G0, G1, &S))
    Sink.fetch_or(S, std::memory_order_relaxed);
  });
  volatile std::uint64_t Kept = Sink.load();
  (void)Kept;
}
