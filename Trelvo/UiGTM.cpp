#include "Trelvo/UiGTM.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "KESTOKernel/numerics/ucholesk.h"
#include "Platform/Dispatch.h"
#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PlatformErrors.h"
#include "Trelvo/UGTMKernels.h"

// The block steps keep the plain loops' arithmetic per element (see UGTMKernels.h): the
// running statistics FG[k] and FRZ[k][d] take the block's rows in ascending order, each
// as one accumulator; threads and vector lanes hold different nodes and attributes. The
// error sum is one running sum and is added up serially.

namespace {

// FRZ[k][d] += Delta[b][r] * Z[row r][d] over the active rows of a chunk, four nodes at a
// time, the attributes in chunks whose accumulators stay in L1.
constexpr int kIncRows = 32;    // rows of Z per chunk: they stay in L2
constexpr int kIncNodes = 4;    // nodes sharing each load of a row of Z
constexpr int kIncDepth = 256;  // attributes per accumulator tile

template <int W>
KESTO_KERNEL_INLINE void IncrementTileBody(const int* Act, int NAct, const double (*Delta)[kIncRows], int NB,
                                           const double* const* Zr, int DD, double* const* Out) {
  alignas(64) double Acc[kIncNodes][kIncDepth];
  for (int d0 = 0; d0 < DD; d0 += kIncDepth) {
    const int ND = std::min(kIncDepth, DD - d0);
    for (int b = 0; b < NB; ++b)
      for (int c = 0; c < ND; ++c) Acc[b][c] = Out[b][d0 + c];
    for (int a = 0; a < NAct; ++a) {
      const int r = Act[a];
      const double* Zi = Zr[r] + d0;
      for (int b = 0; b < NB; ++b) {
        const double Db = Delta[b][r];
        for (int c = 0; c < ND; ++c) Acc[b][c] = Acc[b][c] + Db * Zi[c];
      }
    }
    for (int b = 0; b < NB; ++b)
      for (int c = 0; c < ND; ++c) Out[b][d0 + c] = Acc[b][c];
  }
}
KESTO_VARIANTS(IncrementTile,
               (const int* Act, int NAct, const double (*Delta)[kIncRows], int NB, const double* const* Zr, int DD,
                double* const* Out),
               (Act, NAct, Delta, NB, Zr, DD, Out), (8), (4), (2))
void IncrementTile(const int* Act, int NAct, const double (*Delta)[kIncRows], int NB, const double* const* Zr, int DD,
                   double* const* Out) {
  KESTO_DISPATCH(Dispatch::ActiveIsa(), IncrementTile, (Act, NAct, Delta, NB, Zr, DD, Out));
}

}  // namespace

TiGTM::TiGTM() = default;

TiGTM::~TiGTM() = default;

std::unique_ptr<TGTMBase> TiGTM::CreateNew() const { return std::make_unique<TiGTM>(); }

void TiGTM::Init1(int KSamples, int MTraits, int NB, double ASigma, double AAlpha) {
  FNBlk = NB;
  TcGTM::Init1(KSamples, MTraits, ASigma, AAlpha);
  DimMatrix(FRO, K(), FNBlk);
  DimMatrix(FDist2O, FNBlk, K());
}

void TiGTM::CheckRange(const char* Op, int IIMin, int IIMax) const {
  if (IIMin >= 1 && IIMin <= IIMax && IIMax <= N() && static_cast<long long>(IIMax) - IIMin + 1 <= FNBlk) return;
  RaiseError(std::string("ERROR TiGTM.") + Op + ": row range " + std::to_string(IIMin) + ".." + std::to_string(IIMax) +
             " is outside rows 1.." + std::to_string(N()) + " or longer than the block length NBlk (" +
             std::to_string(FNBlk) + ").");
}

void TiGTM::CompDist2(int IIMin, int IIMax) {
  CheckRange("CompDist2", IIMin, IIMax);
  const int DD = D(), KK = K(), Len = IIMax - IIMin + 1;
  RequireRows(FDist2, IIMax, KK);
  RequireRows(FDist2O, Len, KK);
  RequireRows(FMatY, KK, DD);
  RequireRows(Z(), IIMax, DD);
  for (int i = IIMin; i <= IIMax; ++i)
    std::copy(FDist2[i].begin() + 1, FDist2[i].begin() + 1 + KK, FDist2O[i - IIMin + 1].begin() + 1);
  GTMKernels::CompDist2(FMatY, Z(), IIMin, IIMax, KK, DD, FDist2);
}

void TiGTM::Expectation(int IIMin, int IIMax) {
  CheckRange("Expectation", IIMin, IIMax);
  const int KK = K(), Len = IIMax - IIMin + 1;
  RequireRows(R(), KK, IIMax);
  RequireRows(FRO, KK, Len);
  RequireRows(FDist2, IIMax, KK);
  TMatrix& RR = R();
  for (int k = 1; k <= KK; ++k) std::copy(RR[k].begin() + IIMin, RR[k].begin() + IIMax + 1, FRO[k].begin() + 1);
  GTMKernels::Expectation(FDist2, Beta(), ValMin, IIMin, IIMax, KK, RR);
}

void TiGTM::Maximization(int IIMin, int IIMax) {
  CheckRange("Maximization", IIMin, IIMax);
  const int NN = N(), DD = D(), KK = K(), MM = M(), Len = IIMax - IIMin + 1;
  RequireMStepArrays(IIMax);
  RequireRows(FRO, KK, Len);
  RequireRows(FDist2O, Len, KK);
  const TMatrix& RR = R();
  const TMatrix& ZZ = Z();

  // Node totals: the block's new responsibilities in place of its old ones.
  ParallelFor(1, KK, static_cast<long>(KK) * Len, [&](int k) {
    const double* Rk = RR[k].data() + IIMin;
    const double* Ok = FRO[k].data() + 1;
    double G = FG[k];
    for (int j = 0; j < Len; ++j) G = G + Rk[j] - Ok[j];
    FG[k] = G;
  });
  FPCheck();

  GTMKernels::WeightSystem(Phi(), FG, KK, MM, FPGP);
  FactorWeightSystem();

  // Weighted sums, not cleared: each changed responsibility adds its change times the row.
  // A row whose four changes are all exactly 0 adds +-0 to sums that are never -0, which
  // changes nothing when the row is finite.
  const bool ZFinite = RowsFinite(ZZ, IIMin, IIMax, DD);
  ParallelChunks(1, KK, static_cast<long>(KK) * Len * std::max(DD, 1), [&](int From, int To) {
    double Delta[kIncNodes][kIncRows];
    int Act[kIncRows];
    const double* Zr[kIncRows];
    double* Out[kIncNodes];
    for (int ib = IIMin; ib <= IIMax; ib += kIncRows) {
      const int Rows = std::min(kIncRows, IIMax - ib + 1);
      for (int r = 0; r < Rows; ++r) Zr[r] = ZZ[ib + r].data() + 1;
      for (int k0 = From; k0 <= To; k0 += kIncNodes) {
        const int NB = std::min(kIncNodes, To - k0 + 1);
        for (int b = 0; b < NB; ++b) {
          const double* Rk = RR[k0 + b].data() + ib;
          const double* Ok = FRO[k0 + b].data() + (ib - IIMin + 1);
          for (int r = 0; r < Rows; ++r) Delta[b][r] = Rk[r] - Ok[r];
          Out[b] = FRZ[k0 + b].data() + 1;
        }
        int NAct = 0;
        for (int r = 0; r < Rows; ++r) {
          bool Any = !ZFinite;
          for (int b = 0; b < NB; ++b) Any |= Delta[b][r] != 0.0;
          if (Any) Act[NAct++] = r;
        }
        if (NAct > 0) IncrementTile(Act, NAct, Delta, NB, Zr, DD, Out);
      }
    }
  });
  FPCheck();

  // Right-hand sides and the solves of the classical M-step.
  TMatrix PrZ;
  DimMatrix(PrZ, DD, MM);
  GTMKernels::RightHandSides(Phi(), FRZ, KK, MM, DD, PrZ);
  SolveWeights(PrZ);

  // All node images; the block's distances only.
  UpdateMatY();
  CompDist2(IIMin, IIMax);

  // The error sum that the current Beta stands for, with the block's old products
  // exchanged for its new ones, row by row and within a row node by node.
  const std::int64_t ND64 = static_cast<std::int64_t>(NN) * static_cast<std::int64_t>(DD);
  const double ND = static_cast<double>(ND64);
  double E = Beta() / ND;
  E = 1.0 / E;
  FPCheckValue(E);
  std::vector<double> New(static_cast<size_t>(Len) * KK), Old(static_cast<size_t>(Len) * KK);
  ParallelChunks(IIMin, IIMax, static_cast<long>(Len) * KK * 2, [&](int From, int To) {
    for (int k = 1; k <= KK; ++k) {
      const double* Rk = RR[k].data();
      const double* Ok = FRO[k].data();
      for (int i = From; i <= To; ++i) {
        const int p = i - IIMin + 1;
        const size_t At = static_cast<size_t>(p - 1) * KK + (k - 1);
        New[At] = Rk[i] * FDist2[i][k];
        Old[At] = Ok[p] * FDist2O[p][k];
      }
    }
  });
  const size_t Terms = static_cast<size_t>(Len) * KK;
  for (size_t t = 0; t < Terms; ++t) E = E + New[t] - Old[t];
  const double NewBeta = ND / E;
  FPCheckValue(NewBeta);
  SetBeta(NewBeta);
  SetNIter(NIter() + 1);
}

double TiGTM::LogLikelyhood(int IIMin, int IIMax) {
  CheckRange("LogLikelyhood", IIMin, IIMax);
  const int KK = K();
  RequireRows(FDist2, IIMax, KK);
  RequireLength(FLLM, IIMax);
  const double Sum = GTMKernels::LogLikelihood(FDist2, Beta(), TcGTM::ValMin, IIMin, IIMax, KK, D(), FLLM);
  const double Result = Sum / static_cast<double>(IIMax - IIMin + 1);
  FPCheckValue(Result);
  return Result;
}
