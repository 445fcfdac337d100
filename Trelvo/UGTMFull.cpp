#include "Trelvo/UGTMFull.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "KESTOKernel/KESTO_descriptor.h"
#include "KESTOKernel/iosvm.h"
#include "KESTOKernel/numerics/upca.h"
#include "KESTOKernel/numerics/usvd.h"
#include "Platform/Dispatch.h"
#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PlatformErrors.h"

namespace {

// The pairs of the rows of one read, row after row.
struct TReadRows {
  std::vector<TSVMPair> Pairs;
  std::vector<std::size_t> Ends;  // per row, the end of its pairs

  int Count() const { return static_cast<int>(Ends.size()); }
};

// Reads and parses lines until the end of the file, or until Count reaches L when L >= 0
// (so L = 0 still reads one line). DMax gets the largest last index of a row.
void ReadRows(TFileReader& RF, int L, TReadRows& Rows, int* DMax) {
  ReadSVMRows(RF, L, [&](const TSVMRow& Row) {
    if (DMax != nullptr) {
      const TSVMPair* Last = Row.Last();
      if (Last != nullptr && Last->Idx > *DMax) *DMax = Last->Idx;
    }
    Rows.Pairs.insert(Rows.Pairs.end(), Row.begin(), Row.end());
    Rows.Ends.push_back(Rows.Pairs.size());
  });
}

// A (sized NRows x NAttr, all 0) gets each row's descriptors that have a column; a later
// value of a repeated index wins.
void FillRows(const TReadRows& Rows, int NAttr, TMatrix& A) {
  const int NRows = Rows.Count();
  ParallelFor(1, NRows, static_cast<long>(Rows.Pairs.size()), [&](int i) {
    double* Row = A[static_cast<size_t>(i)].data();
    const size_t From = i == 1 ? 0 : Rows.Ends[static_cast<size_t>(i - 2)];
    const size_t To = Rows.Ends[static_cast<size_t>(i - 1)];
    for (size_t j = From; j < To; ++j) {
      const TSVMPair& Dsc = Rows.Pairs[j];
      if (Dsc.Idx >= 1 && Dsc.Idx <= NAttr) Row[Dsc.Idx] = Dsc.Cnt;
    }
  });
}

// W[d][m] = sum over k ascending of PT[k][m] * CX[d][k], each sum from +0 as in the plain
// loop. PT is K x M and CX is D x K, both row-major and 0-based, so the inner loop runs
// along a row of PT for a tile of four rows of W at once.
constexpr int kWRows = 4;
constexpr int kWCols = 64;

// The plain loop is left to the compiler's vectoriser in each vector build.
template <int>
KESTO_KERNEL_INLINE void WeightTileBody(const double* PT, const double* const* CXRow, int KK, int MM, int M0, int MB,
                                        double (*Acc)[kWCols]) {
  for (int j = 0; j < kWRows; ++j)
    for (int c = 0; c < MB; ++c) Acc[j][c] = 0.0;
  for (int k = 0; k < KK; ++k) {
    const double* P = PT + static_cast<std::size_t>(k) * MM + M0;
    const double C0 = CXRow[0][k], C1 = CXRow[1][k], C2 = CXRow[2][k], C3 = CXRow[3][k];
    for (int c = 0; c < MB; ++c) {
      const double Pc = P[c];
      Acc[0][c] = Acc[0][c] + Pc * C0;
      Acc[1][c] = Acc[1][c] + Pc * C1;
      Acc[2][c] = Acc[2][c] + Pc * C2;
      Acc[3][c] = Acc[3][c] + Pc * C3;
    }
  }
}

KESTO_VARIANTS(WeightTile,
               (const double* PT, const double* const* CXRow, int KK, int MM, int M0, int MB, double (*Acc)[kWCols]),
               (PT, CXRow, KK, MM, M0, MB, Acc), (0), (0), (0))

}  // namespace

TMatrix OnPrincipalAxes(const TMatrix& A, int Rows, int DD, const TMatrix& PC123) {
  TMatrix P;
  DimMatrix(P, Rows, 3);
  // Rows are independent; each sum keeps the plain loop's order.
  ParallelFor(1, Rows, static_cast<long>(Rows) * DD * 3, [&](int i) {
    const double* Ai = A[static_cast<size_t>(i)].data();
    double S1 = 0.0, S2 = 0.0, S3 = 0.0;
    for (int k = 1; k <= DD; ++k) {
      const double* PCk = PC123[static_cast<size_t>(k)].data();
      S1 = S1 + Ai[k] * PCk[1];
      S2 = S2 + Ai[k] * PCk[2];
      S3 = S3 + Ai[k] * PCk[3];
    }
    double* Out = P[static_cast<size_t>(i)].data();
    Out[1] = S1;
    Out[2] = S2;
    Out[3] = S3;
  });
  return P;
}

TGTMFull::TGTMFull() = default;

TGTMFull::~TGTMFull() = default;

void TGTMFull::Init() {
  TGTMBase::Init();
  DimMatrixPar(R(), K(), N());
}

void TGTMFull::Project() { TGTMBase::Project(); }

void TGTMFull::Init(int KSamples, int MTraits, double ASigma) {
  // The starting precision needs the images of nodes 1 and 2.
  if (!Restart() && KSamples == 1) RaiseError("ERROR Init: a map needs at least two nodes (K = 1).");
  TGTMBase::Init(KSamples, MTraits, ASigma);
  DimMatrixPar(R(), K(), N());
  if (Restart()) return;

  const int NN = N(), DD = D(), KK = K(), MM = M();

  // Principal axes, each scaled by the square root of its eigenvalue.
  TVector VL;
  NIPALS(FZ, FPC123, VL, 3, 1, NN, DD, 1E-16, 1000);
  FPCheck();
  const double Sq1 = std::sqrt(VL[1]), Sq2 = std::sqrt(VL[2]), Sq3 = std::sqrt(VL[3]);
  for (int d = 1; d <= DD; ++d) {
    TVector& P = FPC123[d];
    P[1] = Sq1 * P[1];
    P[2] = Sq2 * P[2];
    P[3] = Sq3 * P[3];
  }
  FPCheck();

  // Target images: node k's lattice point on the plane of the first two axes.
  const TMatrix& Lat = MatX();
  std::vector<double> Xs(static_cast<std::size_t>(KK)), Ys(static_cast<std::size_t>(KK));
  for (int k = 1; k <= KK; ++k) {
    Xs[k - 1] = Lat[k][1];
    Ys[k - 1] = Lat[k][2];
  }
  std::vector<double> CX(static_cast<std::size_t>(DD) * KK);
  ParallelFor(1, DD, static_cast<long>(DD) * KK, [&](int d) {
    const double P1 = FPC123[d][1], P2 = FPC123[d][2];
    double* Row = CX.data() + static_cast<std::size_t>(d - 1) * KK;
    for (int k = 0; k < KK; ++k) Row[k] = Ys[k] * P2 + Xs[k] * P1;
  });
  FPCheck();

  // Pseudo-inverse of the basis matrix.
  TMatrix U = Phi();
  TVector S;
  DimVector(S, MM);
  TMatrix V;
  DimMatrix(V, MM, MM);
  SV_Decomp(U, 1, KK, MM, S, V);
  const int Code = MathErr();
  if (Code == MatNonConv) FatalError("ERROR Init: Non-convergence (inverse matrix)!");
  if (Code == MatErrDim)
    FatalError("ERROR Init: the basis matrix cannot be decomposed: fewer nodes (K=" + std::to_string(KK) +
               ") than RBF centres (M=" + std::to_string(MM) + "); the nodes must outnumber the centres.");
  FPCheck();
  SetDEff(static_cast<double>(SV_SetZero(S, 1, MM, 1E-18)));
  TMatrix PHI1;
  DimMatrix(PHI1, MM, KK);
  InvSVD(U, S, V, 1, KK, MM, PHI1);
  FPCheck();
  TMatrix().swap(U);
  TMatrix().swap(V);

  // PHI1 transposed, so that a weight row is built along contiguous memory.
  std::vector<double> PT(static_cast<std::size_t>(KK) * MM);
  for (int m = 1; m <= MM; ++m) {
    const TVector& Row = PHI1[m];
    for (int k = 1; k <= KK; ++k) PT[static_cast<std::size_t>(k - 1) * MM + (m - 1)] = Row[k];
  }
  TMatrix().swap(PHI1);

  // Weights: W Phi^T is the least-squares fit of the targets. Column 0 is not touched.
  TMatrix& WW = W();
  const int Blocks = (DD + kWRows - 1) / kWRows;
  const Dispatch::EIsa Isa = Dispatch::ActiveIsa();
  ParallelFor(0, Blocks - 1, static_cast<long>(DD) * MM * KK, [&](int b) {
    const int D0 = 1 + b * kWRows;
    const int ND = std::min(kWRows, DD - D0 + 1);
    const double* CXRow[kWRows];
    // A short last tile repeats its last row; the repeats are not stored.
    for (int j = 0; j < kWRows; ++j)
      CXRow[j] = CX.data() + static_cast<std::size_t>(D0 + std::min(j, ND - 1) - 1) * KK;
    alignas(64) double Acc[kWRows][kWCols];
    for (int M0 = 0; M0 < MM; M0 += kWCols) {
      const int MB = std::min(kWCols, MM - M0);
      KESTO_DISPATCH(Isa, WeightTile, (PT.data(), CXRow, KK, MM, M0, MB, Acc));
      for (int j = 0; j < ND; ++j) {
        double* Out = WW[D0 + j].data() + 1 + M0;
        for (int c = 0; c < MB; ++c) Out[c] = Acc[j][c];
      }
    }
  });
  FPCheck();

  // Starting precision: the larger of the third eigenvalue and a quarter of the squared
  // distance between the targets of nodes 1 and 2 gives the variance.
  double Sum = 0.0;
  for (int d = 1; d <= DD; ++d) {
    const double* Row = CX.data() + static_cast<std::size_t>(d - 1) * KK;
    const double Diff = Row[0] - Row[1];
    Sum = Sum + Diff * Diff;
  }
  Sum = Sum * 0.25;
  FPCheckNaN(Sum);
  FPCheckNaN(VL[3]);
  if (Sum < VL[3]) Sum = VL[3];
  const double B = 1.0 / Sum;
  FPCheckValue(B);
  SetBeta(B);
}

void TGTMFull::ReadMols(TFileReader& RF, int L) {
  TReadRows Rows;
  int DMax = 0;
  ReadRows(RF, L, Rows, &DMax);
  const int NRows = Rows.Count();
  CheckDatasetSize(NRows);
  CheckAttributeCount(DMax);

  SetN(NRows);
  SetD(DMax);
  // A file without rows or attributes ends here, at the guard of a model without them.
  if (!Restart()) {
    DimMean();
    DimSD();
  }
  TMatrix().swap(FX);
  DimMatrixPar(FX, NRows, DMax);
  FillRows(Rows, DMax, FX);
  Rows = TReadRows();
  TMatrix().swap(FZ);
  DimMatrixPar(FZ, NRows, DMax);

  if (!Restart()) {
    VecMean(FX, 1, NRows, DMax, FMean);
    VecSD(FX, 1, NRows, DMax, FMean, FSD);
    FPCheck();
  } else {
    // A loaded model keeps its centre and scale; attributes beyond them get centre 0
    // and scale 0, which the scaling turns into zero columns.
    if (Ub(FMean) < DMax) DimVector(FMean, DMax);
    if (Ub(FSD) < DMax) DimVector(FSD, DMax);
  }
  ScaleVar(FX, 1, NRows, DMax, FMean, FSD, FZ, FIStd);
  FPCheck();
  ReportReadingRows(NRows);
}

void TGTMFull::ReadMols(TFileReader& RF, int L1, int L2) {
  const int L = SVMSkipLines(RF, L1, L2);
  ReadMols(RF, L);
}

void TGTMFull::ReadMols(const std::string& FleNme, int L1, int L2) {
  TSVMFile RF(FleNme);
  ReadMols(RF, L1, L2);
}

void TGTMFull::ReadMols(TFileReader& RF, TMatrix& ZT, int& NMax, int L) {
  const int DD = D();
  if (DD > 0 && DD <= MaxSize && (Ub(FMean) < DD || Ub(FSD) < DD))
    RaiseError("ERROR TGTMFull.ReadMols: centre and scale of the model's " + std::to_string(DD) +
               " attributes not set.");
  TReadRows Rows;
  ReadRows(RF, L, Rows, nullptr);
  NMax = Rows.Count();
  TMatrix().swap(ZT);
  CheckDatasetSize(NMax);
  CheckAttributeCount(DD);

  TMatrix XT;
  DimMatrixPar(XT, NMax, DD);
  DimMatrixPar(ZT, NMax, DD);
  FillRows(Rows, DD, XT);
  Rows = TReadRows();
  ScaleVar(XT, 1, NMax, DD, FMean, FSD, ZT);
  FPCheck();
  ReportReadingRows(NMax);
}

void TGTMFull::ReadMols(TFileReader& RF, TMatrix& ZT, int& NMax, int L1, int L2) {
  const int L = SVMSkipLines(RF, L1, L2);
  ReadMols(RF, ZT, NMax, L);
}

void TGTMFull::ReadMols(const std::string& FleNme, TMatrix& ZT, int& NMax, int L1, int L2) {
  TSVMFile RF(FleNme);
  ReadMols(RF, ZT, NMax, L1, L2);
}

void TGTMFull::DimMean() {
  if (D() == 0) FatalError("ERROR TGTMFull.DimMean: input space dimension D not set.");
  DimVector(FMean, D());
}

void TGTMFull::DimSD() {
  if (D() == 0) FatalError("ERROR TGTMFull.DimSD: input space dimension D not set.");
  DimVector(FSD, D());
}

void TGTMFull::DimPC123() {
  if (D() == 0) FatalError("ERROR TGTMFull.DimPC123: input space dimension D not set.");
  DimMatrix(FPC123, D(), 3);
}
