#pragma once
// The multinomial GTM for sparse count data: node k carries the distribution column k of
// WPhi = W Phi^T (normalised to sum 1) over the D descriptors, a row is scored under node k
// by the multinomial log-probability of its counts, and the weights are fitted by EM with
// a multiplicative update.
//
// Accessors follow UGTMBase.h. The work arrays are protected, like those of the classical
// model.
#include <memory>

#include "Trelvo/UGTMSparse.h"

class TuGTMMN : public TGTMSparse {
public:
  // Epsilon 1e-16, NBlk 0, WPhi and the work arrays empty; Z empty.
  TuGTMMN();

  // Virtual slots, in their order.
  ~TuGTMMN() override;
  // Default width when ASigma <= 0: sqrt(M - 1) / 2, reported on standard output as
  // "Default RBF width value: " and the width with 15 significant digits. Then the sparse
  // model's Init (lattices, Phi, R, banded W unless Restart, columns of W normalised).
  void Init(int KSamples, int MTraits, double ASigma) override;
  // The sparse model's Init, then every row of Phi divided by its sum, WPhi and FLWPhi
  // sized D x K and FPrior K.
  void Init() override;
  // The fit measure: ln(sum over rows i and nodes k of exp(PNK[i][k])) / (N * K), with
  // PNK[i][k] the log-score of row i under node k from FLWPhi of the last E-step. The sum
  // is taken relative to the largest PNK (m + ln sum exp(PNK - m)), so rows of a few
  // hundred counts, whose terms all underflow, still give a finite value. No rows or no
  // nodes: "Floating point division by zero" (the logarithm of an empty sum).
  double LogLikelyhood() override;
  void Project() override;
  std::unique_ptr<TGTMBase> CreateNew() const override;
  // Z := the cells of ZT in list order (ZT unchanged), N := the largest row of ZT, R
  // re-sized K x N, Expectation, then the base projection. A cell of ZT outside rows
  // 1..32767 or descriptors 1..D is refused before anything changes.
  void Project(const TSMatrix& ZT) override;
  using TGTMSparse::ReadMols;

  // Empties Z (all cells released, IRMax and ICMax 0).
  void ResetZ();
  // R re-sized to NewK x NewN, keeping the values that still fit.
  void ReDimR(int NewN, int NewK);
  // N := NMax, then Init(): a loaded model made ready for NMax rows.
  void Init(int NMax);
  // NBlk := NB, then the three-argument Init.
  void Init(int KSamples, int MTraits, double ASigma, int NB);

  // E-step: WPhi := W Phi^T with columns normalised, FLWPhi := ln WPhi (0 where WPhi is 0),
  // R[k][i] := the log-score of row i under node k (over the row's cells in list order),
  // shifted by the row's largest score, exponentiated and normalised per row. A row
  // without cells gets 1/K from every node. Every cell of Z must lie in rows 1..N and
  // descriptors 1..D.
  void Expectation();
  // M-step: the multiplicative update of W from R, WPhi and Phi of the last E-step, new
  // columns normalised. Returns the mean absolute change of the weights over D x M. W is
  // replaced only when the whole step succeeded. NIter is not changed.
  double Maximization();

  double Epsilon() const { return FEpsilon; }
  void SetEpsilon(double Value) { FEpsilon = Value; }

  // D x K: column k is the distribution of node k over the descriptors.
  const TMatrix& WPhi() const { return FWPhi; }
  TMatrix& WPhi() { return FWPhi; }
  void SetWPhi(TMatrix A) { FWPhi = std::move(A); }

  int NBlk() const { return FNBlk; }
  void SetNBlk(int Value) { FNBlk = Value; }

protected:
  double FEpsilon = 1e-16;  // not read by any operation
  TMatrix FWPhi;            // D x K
  TMatrix FLWPhi;           // D x K: ln WPhi, 0 where WPhi is exactly 0
  TVector FPrior;           // K: sized by Init, values not used
  int FLMax = 0;            // not read
  int FKMax = 0;            // not read
  int FNBlk = 0;            // block length given to the four-argument Init
};
