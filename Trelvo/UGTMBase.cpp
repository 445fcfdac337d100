#include "Trelvo/UGTMBase.h"

#include <cmath>
#include <new>
#include <string>

#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PlatformErrors.h"

TMatrix CreateMMatrix(int NumM) {
  TMatrix A;
  DimMatrix(A, NumM, 2);
  // A size that DimMatrix refuses has no point rows to fill.
  if (NumM < 1 || NumM > MaxSize) return A;
  if (NumM == 1) {
    A[1][1] = 0.0;
    A[1][2] = 0.0;
    return A;
  }
  const double Num = static_cast<double>(NumM);
  double YMin = 1.0;
  double YMax = 0.0;
  for (int i = 1; i <= NumM; ++i) {
    const double X = static_cast<double>(i) / Num;
    // 3.23606797749979 is the double nearest to 1 + sqrt(5): t is i times the golden ratio.
    const double T = (static_cast<double>(i) * 3.23606797749979) * 0.5;
    const double Y = T - std::trunc(T);
    A[i][1] = X;
    A[i][2] = Y;
    if (Y < YMin) YMin = Y;
    if (Y > YMax) YMax = Y;
  }
  const double Step = 1.0 / Num;
  for (int i = 1; i <= NumM; ++i) {
    A[i][1] = (A[i][1] - Step) * 2.0 / (1.0 - Step) - 1.0;
    A[i][2] = (A[i][2] - YMin) * 2.0 / (YMax - YMin) - 1.0;
  }
  return A;
}

void DimMatrixPar(TMatrix& A, int Ub1, int Ub2) {
  if (Ub1 < 0 || Ub1 > MaxSize || Ub2 < 0 || Ub2 > MaxSize) {
    TMatrix().swap(A);
    return;
  }
  A.resize(static_cast<size_t>(Ub1) + 1);
  // An allocation that fails leaves the call as out of memory, the rows done so far sized.
  ParallelFor(0, Ub1, static_cast<long>(Ub1 + 1) * (Ub2 + 1) / 16, [&](int i) { DimVector(A[i], Ub2); });
}

void CheckDatasetSize(int NRows) {
  if (NRows > MaxSize)
    FatalError("ERROR: dataset size (" + std::to_string(NRows) + ") over the maximum allowed (" +
               std::to_string(MaxSize) + ")");
}

void CheckAttributeCount(int NAttr) {
  if (NAttr > MaxSize)
    FatalError("ERROR: number of attributes (" + std::to_string(NAttr) + ") over the maximum allowed (" +
               std::to_string(MaxSize) + ")");
}

TGTMBase::TGTMBase() = default;

TGTMBase::~TGTMBase() = default;

void TGTMBase::Init(int KSamples, int MTraits, double ASigma) {
  FM = MTraits;
  FK = KSamples;
  FPCheckNaN(ASigma);
  if (ASigma > 0.0) {
    FSigma = ASigma;
  } else {
    // Default width; K = 0 divides by zero and a negative K takes a square root of a
    // negative number: both end the request here, before anything is sized.
    const double S = 5.64 / std::sqrt(static_cast<double>(FK));
    FPCheckValue(S);
    FSigma = S;
  }
  Init();
}

namespace {

// A lattice needs at least one point and a size that a matrix can hold.
void CheckLatticeSize(int Value, const char* What) {
  if (Value >= 1 && Value <= MaxSize) return;
  FatalError(std::string("ERROR TGTMBase.Init: ") + What + " (" + std::to_string(Value) +
             ") out of range 1.." + std::to_string(MaxSize) + ".");
}

}  // namespace

void TGTMBase::Init() {
  CheckLatticeSize(FK, "number of samples K");
  CheckLatticeSize(FM, "number of traits M");
  DimMatrix(FPhi, FK, FM);
  if (!FRestart) DimMatrix(FW, FD, FM);
  FMatM = CreateMMatrix(FM);
  FMatX = CreateMMatrix(FK);

  const double S2 = FSigma * FSigma;
  auto Activation = [&](int k, int m) {
    const double Dx = FMatM[m][1] - FMatX[k][1];
    const double Dy = FMatM[m][2] - FMatX[k][2];
    // Only the y difference is divided by the squared width: stored models rely on it.
    return std::exp(-0.5 * (Dy * Dy / S2 + Dx * Dx));
  };
  // A zero width fails at the first activation; which failure it is depends on that
  // activation alone, so it is checked before the others can add flags of their own.
  FPhi[1][1] = Activation(1, 1);
  FPCheck();
  const int MM = FM;
  ParallelFor(1, FK, static_cast<long>(FK) * MM * 16, [&](int k) {
    TVector& Row = FPhi[k];
    for (int m = (k == 1 ? 2 : 1); m <= MM; ++m) Row[m] = Activation(k, m);
  });
  FPCheck();
}

void TGTMBase::Project() {
  const int NN = FN;
  const int KK = FK;
  // R must be K x N and MatX K x 2; anything smaller would be read out of bounds.
  if (NN > 0 && KK > 0 &&
      (Ub1(FR) < KK || Ub(FR[KK]) < NN || Ub(FR[1]) < NN || Ub1(FMatX) < KK || Ub2(FMatX) < 2))
    RaiseError("ERROR TGTMBase.Project: responsibilities R (K x N) or latent samples not set.");
  DimMatrix(FMatPrj, NN, 2);
  // Each row's two sums run over ascending k as in the plain loop; the node loop is
  // outside so that the inner loop walks a row of R.
  ParallelChunks(1, NN, static_cast<long>(NN) * KK * 2, [&](int From, int To) {
    const int Len = To - From + 1;
    TVector Px(static_cast<size_t>(Len), 0.0), Py(static_cast<size_t>(Len), 0.0);
    for (int k = 1; k <= KK; ++k) {
      const double* Rk = FR[k].data() + From;
      const double Xk = FMatX[k][1];
      const double Yk = FMatX[k][2];
      for (int j = 0; j < Len; ++j) {
        Px[j] = Rk[j] * Xk + Px[j];
        Py[j] = Rk[j] * Yk + Py[j];
      }
    }
    for (int j = 0; j < Len; ++j) {
      FMatPrj[From + j][1] = Px[j];
      FMatPrj[From + j][2] = Py[j];
    }
  });
}

void TGTMBase::DimW() {
  if (FD == 0 || FM == 0)
    FatalError("ERROR TGTMBase.DimW: input space dimension D and/or number of traits M not set.");
  DimMatrix(FW, FD, FM);
}

void TGTMBase::DimW(int Ub1, int Ub2) { DimMatrix(FW, Ub1, Ub2); }

void TGTMBase::DimMatM() {
  if (FM == 0) FatalError("ERROR TGTMBase.DimMatM: number of traits M not set.");
  DimMatrix(FMatM, FM, 2);
}

void TGTMBase::DimMatX() {
  if (FK == 0) FatalError("ERROR TGTMBase.DimMatX: number of samples K not set.");
  DimMatrix(FMatX, FK, 2);
}
