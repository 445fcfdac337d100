#pragma once
// The multinomial model's loops on sparse counts exactly as written, serial: the reference
// that the tests and the benchmarks compare the fast passes with, bit for bit.
#include <cmath>
#include <cstdint>

#include "KESTOKernel/numerics/ulinalg.h"
#include "Trelvo/ULinAlgSparse.h"

// E-step: WPhi := W Phi' normalised by column, LWPhi its logs (0 for 0), R the
// responsibilities (K x N) shifted by each row's largest score.
inline void PlainMNExpectation(const TSMatrix& Z, const TMatrix& W, const TMatrix& Phi, int N, int D, int K, int M,
                               TMatrix& WPhi, TMatrix& LWPhi, TMatrix& R) {
  for (int d = 1; d <= D; ++d)
    for (int k = 1; k <= K; ++k) {
      double S = 0.0;
      for (int m = 1; m <= M; ++m) S = S + W[d][m] * Phi[k][m];
      WPhi[d][k] = S;
    }
  NormalizeByColumn(WPhi, 1, D, 1, K);
  for (int d = 1; d <= D; ++d)
    for (int k = 1; k <= K; ++k) LWPhi[d][k] = WPhi[d][k] == 0.0 ? 0.0 : std::log(WPhi[d][k]);
  for (int k = 1; k <= K; ++k)
    for (int i = 1; i <= N; ++i) R[k][i] = 0.0;
  for (int p = 0; p < Z.Count(); ++p) {
    const TRecMatrix* C = Z.Items(p);
    for (int k = 1; k <= K; ++k) R[k][C->IR] = R[k][C->IR] + C->DVal * LWPhi[C->IC][k];
  }
  for (int i = 1; i <= N; ++i) {
    double RMax = R[1][i];
    for (int k = 1; k <= K; ++k)
      if (R[k][i] > RMax) RMax = R[k][i];
    for (int k = 1; k <= K; ++k) R[k][i] = R[k][i] - RMax;
  }
  for (int k = 1; k <= K; ++k)
    for (int i = 1; i <= N; ++i) R[k][i] = std::exp(R[k][i]);
  NormalizeByColumn(R, 1, K, 1, N);
}

// The cell loop of the M-step over the first Cells cells.
inline void PlainMNCellLoop(const TSMatrix& Z, int Cells, const TMatrix& R, const TMatrix& WPhi, const TMatrix& Phi,
                            int K, int M, const TMatrix& W, TMatrix& WNew) {
  for (int p = 0; p < Cells; ++p) {
    const TRecMatrix* C = Z.Items(p);
    const int i = C->IR, d = C->IC;
    for (int m = 1; m <= M; ++m) {
      double S = 0.0;
      for (int k = 1; k <= K; ++k)
        if (WPhi[d][k] != 0.0) S = S + R[k][i] * Phi[k][m] / WPhi[d][k];
      WNew[d][m] = WNew[d][m] + C->DVal * S * W[d][m];
    }
  }
}

// The rest of the M-step: WNew normalised by column into W; the mean absolute change.
inline double PlainMNRest(int D, int M, TMatrix& WNew, TMatrix& W) {
  NormalizeByColumn(WNew, 1, D, 1, M);
  double Change = 0.0;
  for (int d = 1; d <= D; ++d)
    for (int m = 1; m <= M; ++m) Change = Change + std::fabs(W[d][m] - WNew[d][m]);
  Change = Change / static_cast<double>(static_cast<std::int64_t>(D) * M);
  for (int d = 1; d <= D; ++d)
    for (int m = 1; m <= M; ++m) W[d][m] = WNew[d][m];
  return Change;
}

// The log-scores PNK (N x K).
inline TMatrix PlainMNScores(const TSMatrix& Z, const TMatrix& LWPhi, int N, int K) {
  TMatrix PNK;
  DimMatrix(PNK, N, K);
  for (int p = 0; p < Z.Count(); ++p) {
    const TRecMatrix* C = Z.Items(p);
    for (int k = 1; k <= K; ++k) PNK[C->IR][k] = PNK[C->IR][k] + LWPhi[C->IC][k] * C->DVal;
  }
  return PNK;
}

// The fit measure, shifted by the largest score.
inline double PlainMNShiftedFit(const TMatrix& PNK, int N, int K) {
  double Max = PNK[1][1];
  for (int i = 1; i <= N; ++i)
    for (int k = 1; k <= K; ++k)
      if (PNK[i][k] > Max) Max = PNK[i][k];
  double S = 0.0;
  for (int i = 1; i <= N; ++i)
    for (int k = 1; k <= K; ++k) S = S + std::exp(PNK[i][k] - Max);
  return (Max + std::log(S)) / static_cast<double>(static_cast<std::int64_t>(N) * K);
}
