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
constexpr int kBlockGroups = 4;   // groups a task of scores starts at a multiple of

// The widest build looks values up with register shuffles of 16-value pages; the others
// (and clang, whose shuffles take constant indices) load them one by one.
#if defined(__clang__)
template <int W>
constexpr bool kPicks = false;
#else
template <int W>
constexpr bool kPicks = W == 8;
#endif

// What the kernels read.
struct TView {
  const std::uint64_t* Codes;
  const double* Tab;  // the values, or their products with the loadings
  const int* Off;
  const int* Pages;
  const double* const* DefT;  // scores of the removed components (whole groups)
  const double* const* DefC;  // their loadings
  int NDef, Rows, Nvar, Groups;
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

// z = the value of W rows in column c after the removed components (K of them, or NDef
// when K is negative): z - t_1 * C_1[c], then - t_2 * C_2[c], ..., each the deflation's
// product and difference. Tk holds the removed scores of the rows when K > 0.
template <int W, int K, bool Multi>
KESTO_KERNEL_INLINE void Deflated(typename TVec<W>::V& z, const TView& Vw, int c, const typename TVec<W>::Mask& Idx,
                                  const typename TVec<W>::V* Tk, int Row0) {
  using V = typename TVec<W>::V;
  Decode<W, Multi>(z, Vw.Tab + Vw.Off[c], Vw.Pages[c], Idx);
  if constexpr (K > 0) {
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) z = z - Tk[k] * Vw.DefC[k][c];
  } else if constexpr (K < 0) {
    for (int k = 0; k < Vw.NDef; ++k) {
      V T;
      LoadV(T, Vw.DefT[k] + Row0);
      z = z - T * Vw.DefC[k][c];
    }
  }
}

// Scores of the lane sets of one block for columns c (one column, all sets).
template <int W, int K, bool Multi, int NS, int KT>
KESTO_KERNEL_INLINE void ScoreColumn(const TView& Vw, int c, double Cc, const std::uint64_t* const* Word,
                                     const typename TUVec<W>::U* Shift, const typename TVec<W>::V (*Tk)[KT],
                                     const int* Row0, typename TVec<W>::V* Acc) {
  using V = typename TVec<W>::V;
#pragma GCC unroll 8
  for (int s = 0; s < NS; ++s) {
    typename TVec<W>::Mask Idx;
    Indices<W>(Idx, Word[s][c], Shift[s]);
    V z;
    Deflated<W, K, Multi>(z, Vw, c, Idx, Tk[s], Row0[s]);
    if constexpr (K == 0)
      Acc[s] = Acc[s] + z;  // the table holds the products z * C[c]
    else
      Acc[s] = Acc[s] + z * Cc;
  }
}

// Tn[r] = the sum over c = 1..Nvar ascending of z[r][c] * C[c], rows of groups G0..G1.
// Four sets of W rows are scored together, one accumulator each; sets past G1 repeat G1's
// rows and are not stored.
template <int W, int K>
KESTO_KERNEL_INLINE void CodedScoresBody(const TView& Vw, int G0, int G1, const double* C, double* Tn) {
  using V = typename TVec<W>::V;
  using U = typename TUVec<W>::U;
  constexpr int NS = 4;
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
      Word[s] = Vw.Codes + static_cast<std::size_t>(g) * static_cast<std::size_t>(Vw.Nvar) - 1;
      Row0[s] = g * kGroup + (s * W) % kGroup;
      Acc[s] = V{};
      for (int k = 0; k < KT; ++k)
        if (K > 0) LoadV(Tk[s][k], Vw.DefT[k] + Row0[s]);
    }
    for (int c = 1; c <= Vw.Nvar; ++c) {
      if (Vw.Pages[c] == 1)
        ScoreColumn<W, K, false, NS, KT>(Vw, c, C[c], Word, Shift, Tk, Row0, Acc);
      else
        ScoreColumn<W, K, true, NS, KT>(Vw, c, C[c], Word, Shift, Tk, Row0, Acc);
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

// One set of W rows (from Row0, words of their group at Word) added to the column sums of
// NT tiles of W columns: the products in lanes of rows, transposed to lanes of columns, then
// added row after row. Masked: rows past the end add +0, which leaves a sum as it is (a sum
// that starts at +0 never becomes -0).
template <int W, int K, bool Masked, int NT>
KESTO_KERNEL_INLINE void SumRows(const TView& Vw, const std::uint64_t* Word, const typename TUVec<W>::U& Shift,
                                 int Row0, const double* T, const int* Col, const bool* Multi,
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
      const int c = Col[u * W + i];
      M Idx;
      Indices<W>(Idx, Word[c], Shift);
      if (Multi[u * W + i])
        Deflated<W, K, true>(X[i], Vw, c, Idx, Tk, Row0);
      else
        Deflated<W, K, false>(X[i], Vw, c, Idx, Tk, Row0);
      X[i] = X[i] * t;
      if constexpr (Masked) X[i] = Keep ? X[i] : V{};
    }
    UpcaVec::Transpose<W>(X);
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) Acc[u] = Acc[u] + X[i];
  }
}

// Q[c] = Q[c] + the sum over all rows in order of z[r][c] * T[r], columns C0..C1 in blocks
// of NT tiles of W columns; columns past Nvar repeat the last one (their sums are dropped).
// T holds whole groups.
template <int W, int K>
KESTO_KERNEL_INLINE void CodedColumnSumsBody(const TView& Vw, int C0, int C1, const double* T, double* Q) {
  using V = typename TVec<W>::V;
  using U = typename TUVec<W>::U;
  constexpr int NT = 4;
  constexpr int Parts = kGroup / W;
  U Shift[Parts];
  for (int h = 0; h < Parts; ++h)
    for (int j = 0; j < W; ++j) Shift[h][j] = static_cast<unsigned long long>(8 * (h * W + j));
  for (int cb = C0; cb <= C1; cb += NT * W) {
    int Col[NT * W];
    bool Multi[NT * W];
    for (int i = 0; i < NT * W; ++i) {
      Col[i] = std::min(cb + i, Vw.Nvar);
      Multi[i] = Vw.Pages[Col[i]] > 1;
    }
    V Acc[NT];
    for (int u = 0; u < NT; ++u) LoadV(Acc[u], Q + cb + u * W);
    const int Full = Vw.Rows / kGroup;
    for (int g = 0; g < Full; ++g) {
      const std::uint64_t* Word = Vw.Codes + static_cast<std::size_t>(g) * static_cast<std::size_t>(Vw.Nvar) - 1;
      for (int h = 0; h < Parts; ++h)
        SumRows<W, K, false, NT>(Vw, Word, Shift[h], g * kGroup + h * W, T, Col, Multi, Acc);
    }
    if (Full < Vw.Groups) {
      const std::uint64_t* Word = Vw.Codes + static_cast<std::size_t>(Full) * static_cast<std::size_t>(Vw.Nvar) - 1;
      for (int h = 0; h < Parts; ++h)
        SumRows<W, K, true, NT>(Vw, Word, Shift[h], Full * kGroup + h * W, T, Col, Multi, Acc);
    }
    for (int u = 0; u < NT; ++u) StoreV(Q + cb + u * W, Acc[u]);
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
    const std::uint64_t* Word = Vw.Codes + static_cast<std::size_t>(g) * static_cast<std::size_t>(Vw.Nvar) - 1;
    for (int h = 0; h < Parts; ++h) {
      U Shift;
      for (int j = 0; j < W; ++j) Shift[j] = static_cast<unsigned long long>(8 * (h * W + j));
      const int Row0 = g * kGroup + h * W;
      for (int c = 1; c <= Vw.Nvar; ++c) {
        M Idx;
        Indices<W>(Idx, Word[c], Shift);
        V z;
        Deflated<W, -1, true>(z, Vw, c, Idx, nullptr, Row0);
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

void CodedColumnSums(Dispatch::EIsa Isa, const TView& Vw, int C0, int C1, const double* T, double* Q) {
  switch (Vw.NDef) {
    case 0: KESTO_DISPATCH(Isa, CodedColumnSumsD0, (Vw, C0, C1, T, Q)) break;
    case 1: KESTO_DISPATCH(Isa, CodedColumnSumsD1, (Vw, C0, C1, T, Q)) break;
    case 2: KESTO_DISPATCH(Isa, CodedColumnSumsD2, (Vw, C0, C1, T, Q)) break;
    default: KESTO_DISPATCH(Isa, CodedColumnSumsDN, (Vw, C0, C1, T, Q)) break;
  }
}

}  // namespace

bool TCodedColumns::Build(const TMatrix& Z, int Lb, int Ub, int Nvar) {
  FRows = Ub - Lb + 1;
  FNvar = Nvar;
  FGroups = (FRows + kGroup - 1) / kGroup;
  FCodes.assign(static_cast<std::size_t>(FGroups) * static_cast<std::size_t>(Nvar), 0);
  std::vector<std::vector<std::uint64_t>> Values(static_cast<std::size_t>(Nvar) + 1);
  unsigned char* Bytes = reinterpret_cast<unsigned char*>(FCodes.data());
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
      unsigned char* Out = Bytes + static_cast<std::size_t>(r / kGroup) * static_cast<std::size_t>(Nvar) * 8 + r % kGroup;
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
    const std::size_t Last = static_cast<std::size_t>(FGroups - 1) * static_cast<std::size_t>(Nvar) * 8;
    for (int j = FRows - (FGroups - 1) * kGroup; j < kGroup; ++j)
      for (int c = From; c <= To; ++c) {
        const std::size_t At = Last + static_cast<std::size_t>(c - 1) * 8;
        Bytes[At + static_cast<std::size_t>(j)] = Bytes[At + static_cast<std::size_t>((FRows - 1) % kGroup)];
      }
    return false;
  });
  if (Over) {
    FCodes.clear();
    FCodes.shrink_to_fit();
    return false;
  }
  FCount.assign(static_cast<std::size_t>(Nvar) + 1, 0);
  FOff.assign(static_cast<std::size_t>(Nvar) + 1, 0);
  FPages.assign(static_cast<std::size_t>(Nvar) + 1, 1);
  int Total = 0;
  for (int c = 1; c <= Nvar; ++c) {
    FCount[static_cast<std::size_t>(c)] = static_cast<int>(Values[static_cast<std::size_t>(c)].size());
    FPages[static_cast<std::size_t>(c)] = (FCount[static_cast<std::size_t>(c)] + kPage - 1) / kPage;
    FOff[static_cast<std::size_t>(c)] = Total;
    Total += FPages[static_cast<std::size_t>(c)] * kPage;
  }
  FTab.assign(static_cast<std::size_t>(Total), 0.0);
  for (int c = 1; c <= Nvar; ++c) {
    const std::vector<std::uint64_t>& V = Values[static_cast<std::size_t>(c)];
    double* T = FTab.data() + FOff[static_cast<std::size_t>(c)];
    for (int k = 0; k < FPages[static_cast<std::size_t>(c)] * kPage; ++k)
      std::memcpy(T + k, &V[k < static_cast<int>(V.size()) ? static_cast<std::size_t>(k) : 0], sizeof(double));
  }
  FScaled.assign(FTab.size(), 0.0);
  FT.assign(static_cast<std::size_t>(FGroups) * kGroup, 0.0);
  const int Slices = (Nvar + kSlice - 1) / kSlice;
  FQ.assign(static_cast<std::size_t>(Slices) * kSlice + 1, 0.0);
  FDefT.clear();
  FDefC.clear();
  FDefTp.clear();
  FDefCp.clear();
  return true;
}

void TCodedColumns::Run(int Team, Dispatch::EIsa Isa, const double* C, const double* To, double* Tn, double* Q,
                        bool ScoresGiven, double& S, double& D) {
  const int Saved = FPTakeFlags();
  TView Vw{FCodes.data(), FTab.data(), FOff.data(), FPages.data(), FDefTp.data(), FDefCp.data(),
           static_cast<int>(FDefT.size()), FRows, FNvar, FGroups};
  int PrepFlags = 0;
  if (!ScoresGiven) {
    if (Vw.NDef == 0) {
      // The first component's products z * C[c], once per value.
      for (int c = 1; c <= FNvar; ++c) {
        const std::size_t B = static_cast<std::size_t>(FOff[static_cast<std::size_t>(c)]);
        const std::size_t E = B + static_cast<std::size_t>(FPages[static_cast<std::size_t>(c)]) * kPage;
        for (std::size_t i = B; i < E; ++i) FScaled[i] = FTab[i] * C[c];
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
  std::fill(FQ.begin(), FQ.end(), 0.0);
  const int Slices = (FNvar + kSlice - 1) / kSlice;
  double Ss = 0.0, Dd = 0.0;
  // Task 0: the sums of the squared scores and changes; task t: the columns of slice t.
  ParallelChunkRange(ScoresGiven ? 1 : 0, Slices, Team, Slices + 1, 1, [&](int From, int Last) {
    for (int t = From; t <= Last; ++t) {
      if (t == 0) {
        for (int r = 0; r < FRows; ++r) {
          Ss = Ss + Tn[r] * Tn[r];
          Dd = Dd + (To[r] - Tn[r]) * (To[r] - Tn[r]);
        }
        continue;
      }
      const int C0 = 1 + (t - 1) * kSlice;
      CodedColumnSums(Isa, Vw, C0, C0 + kSlice - 1, FT.data(), FQ.data());
    }
  });
  const int FoldFlags = FPTakeFlags();
  FPRaiseFlags(Saved | PrepFlags);
  FPRaiseFlags(FoldFlags);
  std::copy(FQ.begin() + 1, FQ.begin() + 1 + FNvar, Q + 1);
  S = Ss;
  D = Dd;
}

void TCodedColumns::Deflate(const double* T, const double* C) {
  std::vector<double> Tk(static_cast<std::size_t>(FGroups) * kGroup, T[FRows - 1]);
  std::copy(T, T + FRows, Tk.begin());
  FDefT.push_back(std::move(Tk));
  FDefC.emplace_back(C, C + FNvar + 1);
  FDefTp.clear();
  FDefCp.clear();
  for (const auto& V : FDefT) FDefTp.push_back(V.data());
  for (const auto& V : FDefC) FDefCp.push_back(V.data());
  const TView Vw{FCodes.data(), FTab.data(), FOff.data(), FPages.data(), FDefTp.data(), FDefCp.data(),
                 static_cast<int>(FDefT.size()), FRows, FNvar, FGroups};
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
