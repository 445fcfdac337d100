#include "KESTOKernel/numerics/ulinalg.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"

namespace {

// ---------------------------------------------------------------------------------------
// Number texts

constexpr int kMaxDecimals = 18;
// Sign, a carry digit, 309 integer digits, the point and the decimals, with room to spare.
constexpr int kFixedBufSize = 352;
constexpr int kGeneralBufSize = 48;

// The 17-significant-digit decimal form of a finite, non-zero |X|: digits D[0..16] (D[0]
// non-zero) and the power of ten of D[0]. to_chars rounds to nearest, ties to even.
struct TDecimal17 {
  char D[17];
  int E;
};

TDecimal17 Decimal17(double Ax) {
  char B[40];
  auto R = std::to_chars(B, B + sizeof(B), Ax, std::chars_format::scientific, 16);
  // B holds d.dddddddddddddddde[+-]xx[x]
  TDecimal17 Dec;
  Dec.D[0] = static_cast<char>(B[0] - '0');
  for (int i = 1; i < 17; ++i) Dec.D[i] = static_cast<char>(B[i + 1] - '0');
  int E = 0;
  for (const char* P = B + 20; P < R.ptr; ++P) E = E * 10 + (*P - '0');
  Dec.E = B[19] == '-' ? -E : E;
  return Dec;
}

char* WriteSpecial(char* P, double X) {
  const char* S = std::isnan(X) ? "Nan" : (X > 0 ? "+Inf" : "-Inf");
  size_t N = std::strlen(S);
  std::memcpy(P, S, N);
  return P + N;
}

char* WriteFixedZero(char* P, int Decimals) {
  *P++ = '0';
  if (Decimals > 0) {
    *P++ = '.';
    std::memset(P, '0', static_cast<size_t>(Decimals));
    P += Decimals;
  }
  return P;
}

// Below 4 * 10^-(d+1) the first dropped digit of the 17-digit form is at most 4: the text
// is zero without looking at the digits. Most responsibilities land here.
constexpr double kFixedTiny[kMaxDecimals + 1] = {4e-1,  4e-2,  4e-3,  4e-4,  4e-5,  4e-6,  4e-7,
                                                 4e-8,  4e-9,  4e-10, 4e-11, 4e-12, 4e-13, 4e-14,
                                                 4e-15, 4e-16, 4e-17, 4e-18, 4e-19};

// Writes the fixed text of X into P (at least kFixedBufSize bytes) and returns its end.
char* WriteFixed(char* P, double X, int Decimals) {
  if (!std::isfinite(X)) return WriteSpecial(P, X);
  Decimals = std::clamp(Decimals, 0, kMaxDecimals);
  const double Ax = std::fabs(X);
  if (Ax < kFixedTiny[Decimals]) return WriteFixedZero(P, Decimals);

  const TDecimal17 Dec = Decimal17(Ax);
  const int E = Dec.E;
  // Digits of the result, from the power max(E, 0) down to 10^-Decimals.
  const int IntLen = E >= 0 ? E + 1 : 1;
  const int Len = IntLen + Decimals;
  char G[kFixedBufSize];
  std::memset(G, 0, static_cast<size_t>(Len));
  // D[i] has the power E - i, which is position IntLen - 1 - E + i of G.
  const int Shift = IntLen - 1 - E;
  for (int i = 0; i < 17; ++i) {
    int Pos = Shift + i;
    if (Pos >= Len) break;
    if (Pos >= 0) G[Pos] = Dec.D[i];
  }
  // The first dropped digit decides: an exact half rounds away from zero.
  const int Dropped = E + Decimals + 1;
  bool CarryOut = false;
  if (Dropped >= 0 && Dropped < 17 && Dec.D[Dropped] >= 5) {
    int Pos = Len - 1;
    while (Pos >= 0 && G[Pos] == 9) G[Pos--] = 0;
    if (Pos >= 0)
      ++G[Pos];
    else
      CarryOut = true;
  }
  bool NonZero = CarryOut;
  for (int i = 0; i < Len && !NonZero; ++i) NonZero = G[i] != 0;
  if (!NonZero) return WriteFixedZero(P, Decimals);

  if (X < 0) *P++ = '-';
  if (CarryOut) *P++ = '1';
  for (int i = 0; i < IntLen; ++i) *P++ = static_cast<char>('0' + G[i]);
  if (Decimals > 0) {
    *P++ = '.';
    for (int i = IntLen; i < Len; ++i) *P++ = static_cast<char>('0' + G[i]);
  }
  return P;
}

char* WriteGeneral(char* P, double X, int Digits) {
  if (!std::isfinite(X)) return WriteSpecial(P, X);
  if (X == 0.0) {  // either sign
    *P++ = '0';
    return P;
  }
  const int Prec = std::clamp(Digits, 1, 15);
  TDecimal17 Dec = Decimal17(std::fabs(X));
  int E = Dec.E;
  if (Dec.D[Prec] >= 5) {
    int Pos = Prec - 1;
    while (Pos >= 0 && Dec.D[Pos] == 9) Dec.D[Pos--] = 0;
    if (Pos >= 0) {
      ++Dec.D[Pos];
    } else {
      Dec.D[0] = 1;
      ++E;
    }
  }
  int N = Prec;  // significant digits left after removing trailing zeros
  while (N > 1 && Dec.D[N - 1] == 0) --N;

  if (X < 0) *P++ = '-';
  if (E > -6 && E < Prec) {
    if (E >= 0) {
      for (int i = 0; i <= E; ++i) *P++ = static_cast<char>('0' + Dec.D[i]);
      if (N > E + 1) {
        *P++ = '.';
        for (int i = E + 1; i < N; ++i) *P++ = static_cast<char>('0' + Dec.D[i]);
      }
    } else {
      *P++ = '0';
      *P++ = '.';
      for (int i = 0; i < -E - 1; ++i) *P++ = '0';
      for (int i = 0; i < N; ++i) *P++ = static_cast<char>('0' + Dec.D[i]);
    }
    return P;
  }
  *P++ = static_cast<char>('0' + Dec.D[0]);
  if (N > 1) {
    *P++ = '.';
    for (int i = 1; i < N; ++i) *P++ = static_cast<char>('0' + Dec.D[i]);
  }
  *P++ = 'E';
  if (E < 0) *P++ = '-';
  return std::to_chars(P, P + 8, E < 0 ? -E : E).ptr;
}

// ---------------------------------------------------------------------------------------
// Normalisation

// True when every Element / S is an ordinary division that cannot fail: S finite and non-zero
// (then the elements are finite) and the largest magnitude over |S| does not overflow
// (division is monotonic in the dividend). May leave the overflow flag set when false.
bool QuotientsSafe(double S, double MaxAbs) {
  return std::isfinite(S) && MaxAbs / std::fabs(S) <= DBL_MAX;
}

double RowSum(const double* R, int Lo, int Hi) {
  double S = 0.0;
  for (int j = Lo; j <= Hi; ++j) S += R[j];
  return S;
}

double RowMaxAbs(const double* R, int Lo, int Hi) {
  double M = 0.0;
  for (int j = Lo; j <= Hi; ++j) {
    double F = std::fabs(R[j]);
    M = M < F ? F : M;
  }
  return M;
}

// Divides (or zeroes) a row whose sum is known not to fail.
void DivideRow(double* R, int Lo, int Hi, double S) {
  if (S == 0.0) {
    std::fill(R + Lo, R + Hi + 1, 0.0);
    return;
  }
  for (int j = Lo; j <= Hi; ++j) R[j] = R[j] / S;
}

// A row or column after the sum: divides element by element, checking each quotient before
// it is stored, so that a failing division leaves the elements before it divided and itself
// and the later ones unchanged.
template <class Elem>
void DivideChecked(int Lo, int Hi, double S, Elem&& At) {
  for (int k = Lo; k <= Hi; ++k) {
    double& X = At(k);
    const double Q = X / S;
    FPCheckValue(Q);
    X = Q;
  }
}

// Rows (or columns) up to FirstBad - 1 are normalised in the fast pass; the rest are replayed
// one at a time so that the failure surfaces exactly where the serial order meets it.
template <class Flags>
int FirstFlagged(const Flags& Bad, int Lo, int Hi) {
  for (int k = Lo; k <= Hi; ++k)
    if (Bad[static_cast<size_t>(k - Lo)]) return k;
  return Hi + 1;
}

// ---------------------------------------------------------------------------------------
// Print routines

// Rows formatted per batch: bounds the temporary text while keeping the threads busy.
constexpr int kPrintBatch = 256;
// Rough cost of one number text in the unit of the parallel threshold.
constexpr long kTextWork = 64;

void AppendFixed5(std::string& Line, double X) {
  char Buf[kFixedBufSize];
  char* End = WriteFixed(Buf, X, 5);
  Line.append(Buf, static_cast<size_t>(End - Buf));
}

// Builds Count lines in parallel with Build(Index, Line) for Index = Lo..Lo+Count-1 and
// appends them in order. Width is the number of values per line.
template <class BuildLine>
void AppendLines(int Lo, int Hi, int Width, TStringList& SLog, BuildLine&& Build) {
  if (Hi < Lo) return;
  std::vector<std::string> Lines(static_cast<size_t>(std::min(kPrintBatch, Hi - Lo + 1)));
  for (int From = Lo; From <= Hi; From += kPrintBatch) {
    const int To = std::min(Hi, From + kPrintBatch - 1);
    ParallelFor(From, To, static_cast<long>(To - From + 1) * Width * kTextWork, [&](int i) {
      std::string& Line = Lines[static_cast<size_t>(i - From)];
      Line.clear();
      Line.reserve(static_cast<size_t>(Width) * 9);
      Build(i, Line);
    });
    for (int i = From; i <= To; ++i) SLog.Add(Lines[static_cast<size_t>(i - From)]);
  }
}

std::string OpeningTitle(const std::string& STitle) { return "*.*.*.*.*/ " + STitle + " \\*.*.*.*.*"; }
std::string ClosingTitle(const std::string& STitle) { return ".*.*.*.*.\\ " + STitle + " /.*.*.*.*."; }

}  // namespace

std::string FixedNumText(double X, int Decimals) {
  char Buf[kFixedBufSize];
  char* End = WriteFixed(Buf, X, Decimals);
  return std::string(Buf, End);
}

std::string GeneralNumText(double X, int Digits) {
  char Buf[kGeneralBufSize];
  char* End = WriteGeneral(Buf, X, Digits);
  return std::string(Buf, End);
}

void AppendFixedNumText(std::string& Out, double X, int Decimals) {
  char Buf[kFixedBufSize];
  char* End = WriteFixed(Buf, X, Decimals);
  Out.append(Buf, static_cast<size_t>(End - Buf));
}

void NormalizeByLine1(TMatrix& A, std::int32_t Lb2, std::int32_t Ub2, std::int32_t IL) {
  if (Ub2 < Lb2) return;
  double* R = A[static_cast<size_t>(IL)].data();
  const double S = RowSum(R, Lb2, Ub2);
  FPCheckValue(S);  // an overflowing sum (or Inf - Inf) ends here, the row untouched
  FPCheckNaN(S);    // the comparison with 0.0 below
  if (S == 0.0 || QuotientsSafe(S, RowMaxAbs(R, Lb2, Ub2))) {
    DivideRow(R, Lb2, Ub2, S);
    return;
  }
  FPClear();  // the flag of the safety test only: the sum was checked above
  DivideChecked(Lb2, Ub2, S, [R](int j) -> double& { return R[j]; });
}

void NormalizeByColumn1(TMatrix& A, std::int32_t Lb1, std::int32_t Ub1, std::int32_t IC) {
  if (Ub1 < Lb1) return;
  double S = 0.0;
  for (int i = Lb1; i <= Ub1; ++i) S += A[static_cast<size_t>(i)][static_cast<size_t>(IC)];
  FPCheckValue(S);
  FPCheckNaN(S);
  auto At = [&A, IC](int i) -> double& { return A[static_cast<size_t>(i)][static_cast<size_t>(IC)]; };
  if (S == 0.0) {
    for (int i = Lb1; i <= Ub1; ++i) At(i) = 0.0;
    return;
  }
  double M = 0.0;
  for (int i = Lb1; i <= Ub1; ++i) M = std::max(M, std::fabs(At(i)));
  if (QuotientsSafe(S, M)) {
    for (int i = Lb1; i <= Ub1; ++i) At(i) = At(i) / S;
    return;
  }
  FPClear();
  DivideChecked(Lb1, Ub1, S, At);
}

void NormalizeByLine(TMatrix& A, std::int32_t Lb1, std::int32_t Ub1, std::int32_t Lb2, std::int32_t Ub2) {
  if (Ub1 < Lb1 || Ub2 < Lb2) return;
  // The flags are reused below: a failure still pending from earlier arithmetic ends here.
  FPCheck();
  const int Rows = Ub1 - Lb1 + 1;
  const long Work = static_cast<long>(Rows) * (Ub2 - Lb2 + 1);
  std::vector<double> Sums(static_cast<size_t>(Rows));
  std::vector<char> Bad(static_cast<size_t>(Rows));
  ParallelFor(Lb1, Ub1, Work, [&](int i) {
    const double* R = A[static_cast<size_t>(i)].data();
    const double S = RowSum(R, Lb2, Ub2);
    Sums[static_cast<size_t>(i - Lb1)] = S;
    Bad[static_cast<size_t>(i - Lb1)] = S != 0.0 && !QuotientsSafe(S, RowMaxAbs(R, Lb2, Ub2));
  });
  FPClear();
  const int FirstBad = FirstFlagged(Bad, Lb1, Ub1);
  ParallelFor(Lb1, FirstBad - 1, Work, [&](int i) {
    DivideRow(A[static_cast<size_t>(i)].data(), Lb2, Ub2, Sums[static_cast<size_t>(i - Lb1)]);
  });
  for (int i = FirstBad; i <= Ub1; ++i) NormalizeByLine1(A, Lb2, Ub2, i);
}

void NormalizeByColumn(TMatrix& A, std::int32_t Lb1, std::int32_t Ub1, std::int32_t Lb2, std::int32_t Ub2) {
  if (Ub1 < Lb1 || Ub2 < Lb2) return;
  FPCheck();
  const int Cols = Ub2 - Lb2 + 1;
  const long Work = static_cast<long>(Ub1 - Lb1 + 1) * Cols;
  // Indexed by column - Lb2. Each chunk sweeps the rows in ascending order, so every
  // column's sum is the serial one.
  std::vector<double> Sums(static_cast<size_t>(Cols), 0.0);
  std::vector<double> MaxAbs(static_cast<size_t>(Cols), 0.0);
  ParallelChunks(Lb2, Ub2, Work, [&](int From, int To) {
    double* S = Sums.data() - Lb2;
    double* M = MaxAbs.data() - Lb2;
    for (int i = Lb1; i <= Ub1; ++i) {
      const double* R = A[static_cast<size_t>(i)].data();
      for (int c = From; c <= To; ++c) {
        S[c] += R[c];
        double F = std::fabs(R[c]);
        M[c] = M[c] < F ? F : M[c];
      }
    }
  });
  std::vector<char> Bad(static_cast<size_t>(Cols));
  for (int k = 0; k < Cols; ++k) Bad[static_cast<size_t>(k)] = Sums[k] != 0.0 && !QuotientsSafe(Sums[k], MaxAbs[k]);
  FPClear();
  const int FirstBad = FirstFlagged(Bad, Lb2, Ub2);
  ParallelChunks(Lb2, FirstBad - 1, Work, [&](int From, int To) {
    const double* S = Sums.data() - Lb2;
    bool AnyZero = false;
    for (int c = From; c <= To; ++c) AnyZero |= S[c] == 0.0;
    for (int i = Lb1; i <= Ub1; ++i) {
      double* R = A[static_cast<size_t>(i)].data();
      if (!AnyZero) {
        for (int c = From; c <= To; ++c) R[c] = R[c] / S[c];
      } else {
        for (int c = From; c <= To; ++c) R[c] = S[c] == 0.0 ? 0.0 : R[c] / S[c];
      }
    }
  });
  for (int c = FirstBad; c <= Ub2; ++c) NormalizeByColumn1(A, Lb1, Ub1, c);
}

void PrintMat(const TMatrix& A, std::int32_t Lb1, std::int32_t Ub1, std::int32_t Lb2, std::int32_t Ub2,
              TStringList& SLog) {
  const int Width = std::max(1, Ub2 - Lb2 + 1);
  AppendLines(Lb1, Ub1, Width, SLog, [&](int i, std::string& Line) {
    const double* R = A[static_cast<size_t>(i)].data();
    AppendFixed5(Line, R[Lb2]);
    for (int j = Lb2 + 1; j <= Ub2; ++j) {
      Line.push_back(',');
      AppendFixed5(Line, R[j]);
    }
  });
}

void PrintMat(const TMatrix& A, const std::string& STitle, std::int32_t Lb1, std::int32_t Ub1, std::int32_t Lb2,
              std::int32_t Ub2, TStringList& SLog) {
  SLog.Add(OpeningTitle(STitle));
  PrintMat(A, Lb1, Ub1, Lb2, Ub2, SLog);
  SLog.Add(ClosingTitle(STitle));
}

void PrintMatT(const TMatrix& A, std::int32_t Lb1, std::int32_t Ub1, std::int32_t Lb2, std::int32_t Ub2,
               TStringList& SLog) {
  const int Width = std::max(1, Ub1 - Lb1 + 1);
  AppendLines(Lb2, Ub2, Width, SLog, [&](int c, std::string& Line) {
    const size_t C = static_cast<size_t>(c);
    AppendFixed5(Line, A[static_cast<size_t>(Lb1)][C]);
    for (int i = Lb1 + 1; i <= Ub1; ++i) {
      Line.push_back(',');
      AppendFixed5(Line, A[static_cast<size_t>(i)][C]);
    }
  });
}

void PrintMatT(const TMatrix& A, const std::string& STitle, std::int32_t Lb1, std::int32_t Ub1, std::int32_t Lb2,
               std::int32_t Ub2, TStringList& SLog) {
  SLog.Add(OpeningTitle(STitle));
  PrintMatT(A, Lb1, Ub1, Lb2, Ub2, SLog);
  SLog.Add(ClosingTitle(STitle));
}

void PrintVec(const TVector& V, std::int32_t Lb1, std::int32_t Ub1, TStringList& SLog) {
  std::string Line;
  Line.reserve(static_cast<size_t>(std::max(1, Ub1 - Lb1 + 1)) * 9);
  AppendFixed5(Line, V[static_cast<size_t>(Lb1)]);
  for (int i = Lb1 + 1; i <= Ub1; ++i) {
    Line.push_back(',');
    AppendFixed5(Line, V[static_cast<size_t>(i)]);
  }
  SLog.Add(Line);
}
