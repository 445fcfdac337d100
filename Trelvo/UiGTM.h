#pragma once
// The classical GTM trained incrementally: each step works on one range of rows (a block
// of at most NBlk rows) and replaces that block's old contribution to the M-step
// statistics (node totals FG, weighted sums FRZ and the error sum behind Beta) with its
// new one, so that the statistics always stand for all N rows.
//
// Accessors follow UGTMBase.h.
#include <memory>

#include "Trelvo/UcGTM.h"

class TiGTM : public TcGTM {
public:
  // The block E-step floor of an exponent, about ln 1e-16.
  static constexpr double ValMin = -36.84136;

  // The classical construction; FRO and FDist2O empty, FBetaO 0.
  TiGTM();
  ~TiGTM() override;
  // A new, empty incremental model.
  std::unique_ptr<TGTMBase> CreateNew() const override;

  // NBlk := NB, the classical Init1, then FRO sized K x NBlk and FDist2O NBlk x K.
  void Init1(int KSamples, int MTraits, int NB, double ASigma, double AAlpha);

  // Every range operation needs 1 <= IIMin <= IIMax <= N and IIMax - IIMin + 1 <= NBlk;
  // another range is refused with a text that names it, before anything changes. Row i of
  // the range has the block position p = i - IIMin + 1.

  // FDist2O[p] := FDist2[i], then FDist2[i] recomputed from the current MatY, for the
  // rows of the range.
  void CompDist2(int IIMin, int IIMax);
  // FRO[k][p] := R[k][i], then the classical E-step on the range's columns of R with the
  // floor ValMin of this class (an exponent below it gives 0).
  void Expectation(int IIMin, int IIMax);
  // The incremental M-step: FG and FRZ take the range's new responsibilities in place of
  // the old ones in FRO, the weights are solved as in the classical M-step, all node
  // images and the range's distances are recomputed, and the error sum behind Beta
  // exchanges the range's old products FRO * FDist2O for the new R * FDist2. NIter + 1.
  void Maximization(int IIMin, int IIMax);
  // The classical log-likelihood of the range's rows (into LLM), summed and divided by the
  // number of rows of the range.
  double LogLikelyhood(int IIMin, int IIMax);

  // The whole-data steps of the classical model stay callable.
  using TcGTM::CompDist2;
  using TcGTM::Expectation;
  using TcGTM::LogLikelyhood;
  using TcGTM::Maximization;

  // N times the first log-likelihood, kept for the incremental driver.
  double LL() const { return FLL; }
  void SetLL(double Value) { FLL = Value; }
  int NBlk() const { return FNBlk; }
  void SetNBlk(int Value) { FNBlk = Value; }

protected:
  TMatrix FRO;          // K x NBlk: the block's responsibilities before its E-step
  TMatrix FDist2O;      // NBlk x K: the block's distances before they were last recomputed
  double FBetaO = 0.0;  // not read
  double FLL = 0.0;
  int FInMin = 0;       // not used
  int FInMax = 0;       // not used
  int FNBlk = 0;

private:
  // The range check shared by the four operations.
  void CheckRange(const char* Op, int IIMin, int IIMax) const;
};
