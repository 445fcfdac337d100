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
constexpr int kBlockGroups = 8;   // groups a task of scores starts at a multiple of

// The widest build looks values up with register shuffles of 16-value pages; the others
// (and clang, whose shuffles take constant indices) load them one by one.
#if defined(__clang__)
template <int W>
constexpr bool kPicks = false;
#else
template <int W>
constexpr bool kPicks = W == 8;
#endif

// What the kernels read. Columns sit at positions: those whose table is one page first,
// so that the column sums find the tables of a block of them one after the other; the
// positions past Nvar (up to a whole slice) repeat the last one.
using TColInfo = TCodedColumns::TColInfo;

struct TView {
  const std::uint64_t* Codes;  // [g * Stride + position]
  const double* Tab;           // the values, or their products with the loadings
  const TColInfo* Info;        // by column
  const int* OffAt;            // by position
  const int* PagesAt;          // by position
  const double* const* DefT;   // scores of the removed components (whole groups)
  const double* const* DefC;   // their loadings by column
  const double* const* DefCAt; // and by position
  const int* Multi;            // the columns of more than one page, ascending, then Nvar + 1
  int NDef, Rows, Nvar, Groups, Stride;
};

// Lane j: byte B + j of Word in the low bits, where Shift[j] is 8 B + 8 j; the lookups
// read only the bits they need.
template <int W>
KESTO_KERNEL_INLINE void Indices(typename TVec<W>::Mask& Idx, std::uint64_t Word, const typename TUVec<W>::U& Shift) {
  using U = typename TUVec<W>::U;
  Idx = (typename TVec<W>::Mask)((U{} + Word) >> Shift);
}

// R = the values of codes Idx in one column's table (Pages pages of 16 values).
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

// z = z - t_1 * C_1, then - t_2 * C_2, ...: the removed components (K of them, or NDef
// when K is negative), each with the deflation's product and difference. Tk holds the
// removed scores of the rows when K > 0; Ck[k] is component k's loading of the column.
template <int W, int K>
KESTO_KERNEL_INLINE void Deflate(typename TVec<W>::V& z, const TView& Vw, const typename TVec<W>::V* Tk,
                                 const double* const* Ck, int At, int Row0) {
  using V = typename TVec<W>::V;
  if constexpr (K > 0) {
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) z = z - Tk[k] * Ck[k][At];
  } else if constexpr (K < 0) {
    for (int k = 0; k < Vw.NDef; ++k) {
      V T;
      LoadV(T, Vw.DefT[k] + Row0);
      z = z - T * Ck[k][At];
    }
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
#pragma GCC unroll 8
  for (int s = 0; s < NS; ++s) {
    typename TVec<W>::Mask Idx;
    Indices<W>(Idx, Word[s][I.Pos], Shift[s]);
    V z;
    Decode<W, true>(z, Tab, I.Pages, Idx);
    if constexpr (K == 0) {
      Acc[s] = Acc[s] + z;  // the table holds the products z * C[c]
    } else {
      Deflate<W, K>(z, Vw, Tk[s], Vw.DefC, c, Row0[s]);
      Acc[s] = Acc[s] + z * Cc;
    }
  }
}

// The same for columns C0..C1 whose tables are one page each, at positions P0 onwards (one
// page a position).
template <int W, int K, int NS, int KT>
KESTO_KERNEL_INLINE void ScoreRun(const TView& Vw, int C0, int C1, int P0, const double* C,
                                  const std::uint64_t* const* Word, const typename TUVec<W>::U* Shift,
                                  const typename TVec<W>::V (*Tk)[KT], const int* Row0, typename TVec<W>::V* Acc) {
  using V = typename TVec<W>::V;
  const std::uint64_t* Wp[NS];
  for (int s = 0; s < NS; ++s) Wp[s] = Word[s] + P0;
  const double* Tab = Vw.Tab + kPage * P0;
  const double* Ck[KT];
  for (int k = 0; k < KT; ++k) Ck[k] = K > 0 ? Vw.DefC[k] + C0 : nullptr;
  const double* Cp = C + C0;
  const int N = C1 - C0 + 1;
  for (int i = 0; i < N; ++i) {
#pragma GCC unroll 8
    for (int s = 0; s < NS; ++s) {
      typename TVec<W>::Mask Idx;
      Indices<W>(Idx, Wp[s][i], Shift[s]);
      V z;
      Decode<W, false>(z, Tab + kPage * i, 1, Idx);
      if constexpr (K == 0) {
        Acc[s] = Acc[s] + z;
      } else {
        if constexpr (K > 0)
          Deflate<W, K>(z, Vw, Tk[s], Ck, i, Row0[s]);
        else
          Deflate<W, K>(z, Vw, Tk[s], Vw.DefC, C0 + i, Row0[s]);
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
      Word[s] = Vw.Codes + static_cast<std::size_t>(g) * static_cast<std::size_t>(Vw.Stride);
      Row0[s] = g * kGroup + (s * W) % kGroup;
      Acc[s] = V{};
      for (int k = 0; k < KT; ++k)
        if (K > 0) LoadV(Tk[s][k], Vw.DefT[k] + Row0[s]);
    }
    int c = 1;
    for (const int* Next = Vw.Multi;; ++Next) {
      if (c < *Next) ScoreRun<W, K, NS, KT>(Vw, c, *Next - 1, Vw.Info[c].Pos, C, Word, Shift, Tk, Row0, Acc);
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

// One set of W rows (from Row0, the words of their group at Word) added to the column sums
// of NT tiles of W positions from P0: the products in lanes of rows, transposed to lanes
// of positions, then added row after row. Simple: every table of the block is one page,
// at 16 values a position. Masked: rows past the end add +0, which leaves a sum as it is
// (a sum that starts at +0 never becomes -0).
template <int W, int K, bool Masked, bool Simple, int NT>
KESTO_KERNEL_INLINE void SumRows(const TView& Vw, const std::uint64_t* Word, const typename TUVec<W>::U& Shift,
                                 int Row0, const double* T, int P0, typename TVec<W>::V* Acc) {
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
  const double* Ck[KT];
  for (int k = 0; k < KT; ++k) Ck[k] = K > 0 ? Vw.DefCAt[k] + P0 : nullptr;
  const double* TabB = Vw.Tab + kPage * P0;
#pragma GCC unroll 4
  for (int u = 0; u < NT; ++u) {
    V X[W];
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) {
      const int q = u * W + i;
      M Idx;
      Indices<W>(Idx, Word[P0 + q], Shift);
      if constexpr (Simple && kPicks<W>)
        Decode<W, false>(X[i], TabB + kPage * q, 1, Idx);
      else
        Decode<W, true>(X[i], Vw.Tab + Vw.OffAt[P0 + q], Vw.PagesAt[P0 + q], Idx);
      if constexpr (K > 0)
        Deflate<W, K>(X[i], Vw, Tk, Ck, q, Row0);
      else if constexpr (K < 0)
        Deflate<W, K>(X[i], Vw, Tk, Vw.DefCAt, P0 + q, Row0);
      X[i] = X[i] * t;
      if constexpr (Masked) X[i] = Keep ? X[i] : V{};
    }
    UpcaVec::Transpose<W>(X);
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) Acc[u] = Acc[u] + X[i];
  }
}

// All rows of the block of positions P0.. added to their sums.
template <int W, int K, bool Simple, int NT>
KESTO_KERNEL_INLINE void SumBlock(const TView& Vw, const typename TUVec<W>::U* Shift, const double* T, int P0,
                                  typename TVec<W>::V* Acc) {
  constexpr int Parts = kGroup / W;
  const int Full = Vw.Rows / kGroup;
  for (int g = 0; g < Full; ++g) {
    const std::uint64_t* Word = Vw.Codes + static_cast<std::size_t>(g) * static_cast<std::size_t>(Vw.Stride);
#pragma GCC unroll 4
    for (int h = 0; h < Parts; ++h) SumRows<W, K, false, Simple, NT>(Vw, Word, Shift[h], g * kGroup + h * W, T, P0, Acc);
  }
  if (Full < Vw.Groups) {
    const std::uint64_t* Word = Vw.Codes + static_cast<std::size_t>(Full) * static_cast<std::size_t>(Vw.Stride);
    for (int h = 0; h < Parts; ++h) SumRows<W, K, true, Simple, NT>(Vw, Word, Shift[h], Full * kGroup + h * W, T, P0, Acc);
  }
}

// Q[p] = the sum over all rows in order of z[r][p] * T[r], positions P0..P1 (whole
// blocks of NT tiles of W positions). T holds whole groups.
template <int W, int K>
KESTO_KERNEL_INLINE void CodedColumnSumsBody(const TView& Vw, int P0, int P1, const double* T, double* Q) {
  using V = typename TVec<W>::V;
  using U = typename TUVec<W>::U;
  constexpr int NT = 4;
  constexpr int Parts = kGroup / W;
  U Shift[Parts];
  for (int h = 0; h < Parts; ++h)
    for (int j = 0; j < W; ++j) Shift[h][j] = static_cast<unsigned long long>(8 * (h * W + j));
  for (int pb = P0; pb <= P1; pb += NT * W) {
    bool Simple = true;
    for (int i = 0; i < NT * W; ++i) Simple = Simple && Vw.PagesAt[pb + i] == 1;
    V Acc[NT];
    for (int u = 0; u < NT; ++u) Acc[u] = V{};
    if (Simple)
      SumBlock<W, K, true, NT>(Vw, Shift, T, pb, Acc);
    else
      SumBlock<W, K, false, NT>(Vw, Shift, T, pb, Acc);
    for (int u = 0; u < NT; ++u) StoreV(Q + pb + u * W, Acc[u]);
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
    const std::uint64_t* Word = Vw.Codes + static_cast<std::size_t>(g) * static_cast<std::size_t>(Vw.Stride);
    for (int h = 0; h < Parts; ++h) {
      U Shift;
      for (int j = 0; j < W; ++j) Shift[j] = static_cast<unsigned long long>(8 * (h * W + j));
      const int Row0 = g * kGroup + h * W;
      for (int c = 1; c <= Vw.Nvar; ++c) {
        const TColInfo I = Vw.Info[c];
        M Idx;
        Indices<W>(Idx, Word[I.Pos], Shift);
        V z;
        Decode<W, true>(z, Vw.Tab + I.Off, I.Pages, Idx);
        Deflate<W, -1>(z, Vw, nullptr, Vw.DefC, c, Row0);
        Bits = Bits | (M)z;
      }
    }
  }
  std::uint64_t S = 0;
  for (int j = 0; j < W; ++j) S |= static_cast<std::uint64_t>(Bits[j]);
  *Sink |= S;
}

// The builds for components removed before: none, one, two (unrolled), any number.
#define KESTO_CODED_VARIANTS(Suffix, K)                                                                          \
  template <int W>                                                                                               \
  KESTO_KERNEL_INLINE void CodedScores##Suffix##Body(const TView& Vw, int G0, int G1, const double* C,          \
                                                     double* Tn) {                                              \
    CodedScoresBody<W, K>(Vw, G0, G1, C, Tn);                                                                    \
  }                                                                                                              \
  template <int W>                                                                                               \
  KESTO_KERNEL_INLINE void CodedColumnSums##Suffix##Body(const TView& Vw, int C0, int C1, const double* T,      \
                                                         double* Q) {                                           \
    CodedColumnSumsBody<W, K>(Vw, C0, C1, T, Q);                                                                 \
  }                                                                                                              \
  KESTO_VARIANTS(CodedScores##Suffix, (const TView& Vw, int G0, int G1, const double* C, double* Tn),          \
                 (Vw, G0, G1, C, Tn), (8), (4), (2))                                                            \
  KESTO_VARIANTS(CodedColumnSums##Suffix, (const TView& Vw, int C0, int C1, const double* T, double* Q),      \
                 (Vw, C0, C1, T, Q), (8), (4), (2))

KESTO_CODED_VARIANTS(D0, 0)
KESTO_CODED_VARIANTS(D1, 1)
KESTO_CODED_VARIANTS(D2, 2)
KESTO_CODED_VARIANTS(DN, -1)
#undef KESTO_CODED_VARIANTS

KESTO_VARIANTS(CodedDeflated, (const TView& Vw, int G0, int G1, std::uint64_t* Sink), (Vw, G0, G1, Sink), (8), (4),
               (2))

void CodedScores(Dispatch::EIsa Isa, const TView& Vw, int G0, int G1, const double* C, double* Tn) {
  switch (Vw.NDef) {
    case 0: KESTO_DISPATCH(Isa, CodedScoresD0, (Vw, G0, G1, C, Tn)) break;
    case 1: KESTO_DISPATCH(Isa, CodedScoresD1, (Vw, G0, G1, C, Tn)) break;
    case 2: KESTO_DISPATCH(Isa, CodedScoresD2, (Vw, G0, G1, C, Tn)) break;
    default: KESTO_DISPATCH(Isa, CodedScoresDN, (Vw, G0, G1, C, Tn)) break;
  }
}

void CodedColumnSums(Dispatch::EIsa Isa, const TView& Vw, int P0, int P1, const double* T, double* Q) {
  switch (Vw.NDef) {
    case 0: KESTO_DISPATCH(Isa, CodedColumnSumsD0, (Vw, P0, P1, T, Q)) break;
    case 1: KESTO_DISPATCH(Isa, CodedColumnSumsD1, (Vw, P0, P1, T, Q)) break;
    case 2: KESTO_DISPATCH(Isa, CodedColumnSumsD2, (Vw, P0, P1, T, Q)) break;
    default: KESTO_DISPATCH(Isa, CodedColumnSumsDN, (Vw, P0, P1, T, Q)) break;
  }
}

}  // namespace

bool TCodedColumns::Build(const TMatrix& Z, int Lb, int Ub, int Nvar) {
  FRows = Ub - Lb + 1;
  FNvar = Nvar;
  FGroups = (FRows + kGroup - 1) / kGroup;
  FStride = (Nvar + kSlice - 1) / kSlice * kSlice;
  FCodes.assign(static_cast<std::size_t>(FGroups) * static_cast<std::size_t>(FStride), 0);
  std::vector<std::vector<std::uint64_t>> Values(static_cast<std::size_t>(Nvar) + 1);
  unsigned char* Bytes = reinterpret_cast<unsigned char*>(FCodes.data());
  const std::size_t RowBytes = static_cast<std::size_t>(FStride) * 8;
  const long Work = static_cast<long>(FRows) * Nvar;
  // Columns split between threads; each column's values get their codes in the order they
  // first occur. The words are written in column order here and put at their positions
  // below.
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
  // Positions: the columns of one page in order, then the others in order, then copies of
  // the last position up to a whole slice.
  const std::size_t NP = static_cast<std::size_t>(FStride);
  std::vector<int> Pages(static_cast<std::size_t>(Nvar) + 1);
  for (int c = 1; c <= Nvar; ++c)
    Pages[static_cast<std::size_t>(c)] = (static_cast<int>(Values[static_cast<std::size_t>(c)].size()) + kPage - 1) / kPage;
  FColAt.clear();
  for (int Multi = 0; Multi < 2; ++Multi)
    for (int c = 1; c <= Nvar; ++c)
      if ((Pages[static_cast<std::size_t>(c)] > 1) == (Multi == 1)) FColAt.push_back(c);
  while (FColAt.size() < NP) FColAt.push_back(FColAt.back());
  FMulti.clear();
  for (int c = 1; c <= Nvar; ++c)
    if (Pages[static_cast<std::size_t>(c)] > 1) FMulti.push_back(c);
  FMulti.push_back(Nvar + 1);
  FInfo.assign(static_cast<std::size_t>(Nvar) + 1, TColInfo{0, 0, 0});
  FOffAt.assign(NP, 0);
  FPagesAt.assign(NP, 0);
  int Total = 0;
  for (std::size_t p = 0; p < NP; ++p) {
    const int c = FColAt[p];
    FOffAt[p] = Total;
    FPagesAt[p] = Pages[static_cast<std::size_t>(c)];
    Total += FPagesAt[p] * kPage;
    if (p < static_cast<std::size_t>(Nvar)) FInfo[static_cast<std::size_t>(c)] = TColInfo{static_cast<int>(p), FOffAt[p], FPagesAt[p]};
  }
  FTab.assign(static_cast<std::size_t>(Total), 0.0);
  for (std::size_t p = 0; p < NP; ++p) {
    const std::vector<std::uint64_t>& V = Values[static_cast<std::size_t>(FColAt[p])];
    double* T = FTab.data() + FOffAt[p];
    for (int k = 0; k < FPagesAt[p] * kPage; ++k)
      std::memcpy(T + k, &V[k < static_cast<int>(V.size()) ? static_cast<std::size_t>(k) : 0], sizeof(double));
  }
  // The words of each group from column order to their positions.
  ParallelChunks(0, FGroups - 1, Work, [&](int G0, int G1) {
    std::vector<std::uint64_t> Row(NP);
    for (int g = G0; g <= G1; ++g) {
      std::uint64_t* W = FCodes.data() + static_cast<std::size_t>(g) * NP;
      std::copy(W, W + NP, Row.begin());
      for (std::size_t p = 0; p < NP; ++p) W[p] = Row[static_cast<std::size_t>(FColAt[p] - 1)];
    }
  });
  FScaled.assign(FTab.size(), 0.0);
  FT.assign(static_cast<std::size_t>(FGroups) * kGroup, 0.0);
  FQ.assign(NP, 0.0);
  FDefT.clear();
  FDefC.clear();
  FDefCAt.clear();
  FDefTp.clear();
  FDefCp.clear();
  FDefCAtp.clear();
  return true;
}

void TCodedColumns::Run(int Team, Dispatch::EIsa Isa, const double* C, const double* To, double* Tn, double* Q,
                        bool ScoresGiven, double& S, double& D) {
  const int Saved = FPTakeFlags();
  TView Vw{FCodes.data(), FTab.data(), FInfo.data(), FOffAt.data(), FPagesAt.data(), FDefTp.data(),
           FDefCp.data(), FDefCAtp.data(), FMulti.data(), static_cast<int>(FDefT.size()), FRows, FNvar, FGroups, FStride};
  int PrepFlags = 0;
  if (!ScoresGiven) {
    if (Vw.NDef == 0) {
      // The first component's products z * C[c], once per value.
      for (std::size_t p = 0; p < static_cast<std::size_t>(FStride); ++p) {
        const double Cc = C[FColAt[p]];
        const std::size_t B = static_cast<std::size_t>(FOffAt[p]);
        const std::size_t E = B + static_cast<std::size_t>(FPagesAt[p]) * kPage;
        for (std::size_t i = B; i < E; ++i) FScaled[i] = FTab[i] * Cc;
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
  const int Slices = FStride / kSlice;
  double Ss = 0.0, Dd = 0.0;
  // Task 0: the sums of the squared scores and changes; task t: the positions of slice t.
  ParallelChunkRange(ScoresGiven ? 1 : 0, Slices, Team, Slices + 1, 1, [&](int From, int Last) {
    for (int t = From; t <= Last; ++t) {
      if (t == 0) {
        for (int r = 0; r < FRows; ++r) {
          Ss = Ss + Tn[r] * Tn[r];
          Dd = Dd + (To[r] - Tn[r]) * (To[r] - Tn[r]);
        }
        continue;
      }
      const int P0 = (t - 1) * kSlice;
      CodedColumnSums(Isa, Vw, P0, P0 + kSlice - 1, FT.data(), FQ.data());
    }
  });
  const int FoldFlags = FPTakeFlags();
  FPRaiseFlags(Saved | PrepFlags);
  FPRaiseFlags(FoldFlags);
  for (int c = 1; c <= FNvar; ++c) Q[c] = FQ[static_cast<std::size_t>(FInfo[static_cast<std::size_t>(c)].Pos)];
  S = Ss;
  D = Dd;
}

void TCodedColumns::Deflate(const double* T, const double* C) {
  std::vector<double> Tk(static_cast<std::size_t>(FGroups) * kGroup, T[FRows - 1]);
  std::copy(T, T + FRows, Tk.begin());
  FDefT.push_back(std::move(Tk));
  FDefC.emplace_back(C, C + FNvar + 1);
  std::vector<double> At(static_cast<std::size_t>(FStride));
  for (std::size_t p = 0; p < At.size(); ++p) At[p] = C[FColAt[p]];
  FDefCAt.push_back(std::move(At));
  FDefTp.clear();
  FDefCp.clear();
  FDefCAtp.clear();
  for (const auto& V : FDefT) FDefTp.push_back(V.data());
  for (const auto& V : FDefC) FDefCp.push_back(V.data());
  for (const auto& V : FDefCAt) FDefCAtp.push_back(V.data());
  const TView Vw{FCodes.data(), FTab.data(), FInfo.data(), FOffAt.data(), FPagesAt.data(), FDefTp.data(),
                 FDefCp.data(), FDefCAtp.data(), FMulti.data(), static_cast<int>(FDefT.size()), FRows, FNvar, FGroups, FStride};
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
