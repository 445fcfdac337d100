#include "Trelvo/UcGTM.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "KESTOKernel/numerics/ucholesk.h"
#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PlatformErrors.h"
#include "Trelvo/UGTMKernels.h"

TcGTM::TcGTM() = default;

TcGTM::~TcGTM() = default;

std::unique_ptr<TGTMBase> TcGTM::CreateNew() const { return std::make_unique<TcGTM>(); }

void TcGTM::DimEMArrays() {
  const int NN = N(), DD = D(), KK = K(), MM = M();
  DimMatrix(FMatY, KK, DD);
  DimVector(FPrZ, MM);
  DimVector(FW_D, MM);
  DimMatrix(FRZ, KK, DD);
  DimMatrixPar(FDist2, NN, KK);
  DimVector(FG, KK);
  DimMatrix(FPGP, MM, MM);
  DimMatrix(FPGPL, MM, MM);
  DimVector(FLLM, NN);
}

void TcGTM::Init() {
  TGTMFull::Init();
  DimEMArrays();
}

void TcGTM::Init(int NMax) {
  SetN(NMax);
  Init();
  DimMatrix(Z(), N(), D());
}

void TcGTM::Init(int KSamples, int MTraits, double ASigma) {
  // Reaches Init() above through the virtual slot, which sizes the EM arrays.
  TGTMFull::Init(KSamples, MTraits, ASigma);
  DimEMArrays();
  UpdateMatY();
  CompDist2();
}

void TcGTM::Init1(int KSamples, int MTraits, double ASigma, double AAlpha) {
  Init(KSamples, MTraits, ASigma);
  FPCheckNaN(AAlpha);
  FAlpha = AAlpha == -1.0 ? 1.0 : AAlpha;
}

void TcGTM::InitB(const TMatrix& ZT, int NMax) {
  // The new rows are checked first, so that a short ZT leaves the model as it was.
  RequireRows(ZT, NMax, D());
  SetN(NMax);
  DimMatrix(Z(), N(), D());
  DimMatrix(FDist2, N(), K());
  DimMatrix(R(), K(), N());
  LoadZ(ZT);
  CompDist2();
}

void TcGTM::UpdateMatY() {
  const int DD = D(), KK = K(), MM = M();
  RequireRows(W(), DD, MM);
  RequireRows(Phi(), KK, MM);
  RequireRows(FMatY, KK, DD);
  GTMKernels::UpdateMatY(W(), Phi(), KK, MM, DD, FMatY);
}

void TcGTM::CompDist2() {
  const int NN = N(), DD = D(), KK = K();
  RequireRows(FMatY, KK, DD);
  RequireRows(Z(), NN, DD);
  RequireRows(FDist2, NN, KK);
  GTMKernels::CompDist2(FMatY, Z(), 1, NN, KK, DD, FDist2);
}

void TcGTM::LoadZ(const TMatrix& ZT) {
  const int NN = N(), DD = D();
  RequireRows(ZT, NN, DD);
  RequireRows(Z(), NN, DD);
  TMatrix& ZZ = Z();
  ParallelFor(1, NN, static_cast<long>(NN) * std::max(DD, 0), [&](int i) {
    std::copy(ZT[i].begin() + 1, ZT[i].begin() + 1 + DD, ZZ[i].begin() + 1);
  });
}

void TcGTM::Expectation() {
  const int NN = N(), KK = K();
  RequireRows(FDist2, NN, KK);
  RequireRows(R(), KK, NN);
  GTMKernels::Expectation(FDist2, Beta(), ValMin, 1, NN, KK, R());
}

void TcGTM::RequireMStepArrays(int Rows) const {
  const int DD = D(), KK = K(), MM = M();
  RequireRows(R(), KK, Rows);
  RequireRows(Phi(), KK, MM);
  RequireRows(Z(), Rows, DD);
  RequireRows(W(), DD, MM);
  RequireRows(FMatY, KK, DD);
  RequireRows(FDist2, Rows, KK);
  RequireRows(FRZ, KK, DD);
  RequireRows(FPGP, MM, MM);
  RequireRows(FPGPL, MM, MM);
  RequireLength(FG, KK);
  RequireLength(FPrZ, MM);
  RequireLength(FW_D, MM);
}

void TcGTM::FactorWeightSystem() {
  const int MM = M();
  const double Reg = FAlpha / Beta();
  for (int m = 1; m <= MM; ++m) FPGP[m][m] = FPGP[m][m] + Reg;
  FPCheck();
  // One factorisation for all attributes; its code is not examined (a matrix that is not
  // positive definite leaves a partial factor that the solves then use).
  Cholesky(FPGP, FPGPL, 1, MM);
}

void TcGTM::SolveWeights(const TMatrix& PrZ) {
  const int DD = D(), MM = M();
  TMatrix Sol;
  DimMatrix(Sol, DD, MM);
  // The solves are independent; a failing one is only marked here and raised below in
  // attribute order, with the weights of the attributes before it in place.
  std::vector<char> Failed(static_cast<size_t>(std::max(DD, 0)) + 1, 0);
  ParallelFor(1, DD, static_cast<long>(DD) * MM * MM, [&](int d) {
    try {
      SolvCh(FPGPL, 1, MM, PrZ[d], Sol[d]);
    } catch (...) {
      Failed[static_cast<size_t>(d)] = 1;
    }
  });
  TMatrix& WW = W();
  const int Done = DD < 1 ? DD : static_cast<int>(std::find(Failed.begin() + 1, Failed.end(), 1) - Failed.begin()) - 1;
  for (int d = 1; d <= Done; ++d) std::copy(Sol[d].begin() + 1, Sol[d].end(), WW[d].begin() + 1);
  // From a failed attribute on, the plain serial loop: it raises that attribute's failure.
  for (int d = Done + 1; d <= DD; ++d) {
    FPrZ = PrZ[d];
    SolvCh(FPGPL, 1, MM, FPrZ, FW_D);
    std::copy(FW_D.begin() + 1, FW_D.end(), WW[d].begin() + 1);
  }
  if (DD >= 1 && Done == DD) {
    FPrZ = PrZ[DD];
    FW_D = Sol[DD];
  }
}

void TcGTM::Maximization() {
  const int NN = N(), DD = D(), KK = K(), MM = M();
  RequireMStepArrays(NN);

  // Node totals and the regularised system matrix.
  GTMKernels::NodeTotals(R(), KK, NN, FG);
  GTMKernels::WeightSystem(Phi(), FG, KK, MM, FPGP);
  FactorWeightSystem();

  // Weighted sums, all right-hand sides, then one pair of triangular solves per attribute.
  const std::vector<int> Order = GTMKernels::MapOrder(MatX(), KK);
  GTMKernels::WeightedSums(R(), Z(), KK, NN, DD, FRZ, &Order);
  TMatrix PrZ;
  DimMatrix(PrZ, DD, MM);
  GTMKernels::RightHandSides(Phi(), FRZ, KK, MM, DD, PrZ);
  SolveWeights(PrZ);

  // New node images and distances; the error sum pairs them with the last E-step's R.
  UpdateMatY();
  const double E = GTMKernels::CompDist2ErrorSum(FMatY, Z(), R(), NN, KK, DD, FDist2);
  const double NewBeta = static_cast<double>(static_cast<std::int64_t>(NN) * static_cast<std::int64_t>(DD)) / E;
  FPCheckValue(NewBeta);
  SetBeta(NewBeta);
  SetNIter(NIter() + 1);
}

double TcGTM::LogLikelyhood() {
  const int NN = N(), KK = K();
  RequireRows(FDist2, NN, KK);
  RequireLength(FLLM, NN);
  const double Sum = GTMKernels::LogLikelihood(FDist2, Beta(), ValMin, 1, NN, KK, D(), FLLM);
  const double Result = Sum / static_cast<double>(NN);
  FPCheckValue(Result);
  return Result;
}

void TcGTM::Project(const TMatrix& ZT, int NMax) {
  RequireRows(ZT, NMax, D());
  if (NMax != N()) {
    SetN(NMax);
    // Released before the new ones are allocated, so that no value of the previous rows
    // survives and the old and the new arrays are never held together.
    TMatrix().swap(Z());
    TMatrix().swap(FDist2);
    TMatrix().swap(R());
    TVector().swap(FLLM);
    DimMatrix(Z(), N(), D());
    DimMatrix(FDist2, N(), K());
    DimMatrix(R(), K(), N());
    DimVector(FLLM, N());
  }
  LoadZ(ZT);
  UpdateMatY();
  CompDist2();
  Expectation();
  TGTMFull::Project();
}
