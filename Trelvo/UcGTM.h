#pragma once
// The classical GTM: node images MatY = Phi W^T with isotropic Gaussian noise of precision
// Beta around them and a Gaussian weight prior of relative strength Alpha, fitted by
// expectation-maximisation on the pre-processed rows Z.
//
// Accessors follow UGTMBase.h. The EM work arrays are protected: the incremental model
// builds on them.
#include <memory>

#include "Trelvo/UGTMFull.h"

class TcGTM : public TGTMFull {
public:
  // The E-step floor of an exponent, about ln 1.5e-45.
  static constexpr double ValMin = -103.2109;

  // The inherited construction; Alpha 0 and every EM array empty.
  TcGTM();
  ~TcGTM() override;

  // The inherited fresh initialisation (lattices, Phi, R, and unless Restart W and Beta
  // from the principal axes), then the EM arrays sized, MatY and the distances computed.
  // Z must have been read.
  void Init(int KSamples, int MTraits, double ASigma) override;
  // The inherited Init, then MatY, FPrZ, FW_D, FRZ, FDist2, FG, FPGP, FPGPL and LLM sized
  // for the current N, D, K and M.
  void Init() override;
  // N := NMax, Init(), then Z sized N x D: a loaded model made ready for NMax rows.
  void Init(int NMax);
  // Mean log-likelihood per row; fills LLM.
  double LogLikelyhood() override;
  std::unique_ptr<TGTMBase> CreateNew() const override;
  // Responsibilities and latent positions of the first NMax rows of ZT. With NMax = N the
  // arrays are reused; otherwise they are allocated anew for NMax rows.
  void Project(const TMatrix& ZT, int NMax) override;
  using TGTMFull::Project;

  // The virtual three-argument Init, then Alpha := 1.0 when AAlpha is exactly -1, else
  // AAlpha.
  void Init1(int KSamples, int MTraits, double ASigma, double AAlpha);
  // Installs a new block of NMax rows: Z, FDist2 and R re-sized (kept values stay), ZT
  // loaded, distances computed. MatY, LLM and MatPrj are left as they are.
  void InitB(const TMatrix& ZT, int NMax);

  // MatY[k][d] := sum over m of W[d][m] * Phi[k][m].
  void UpdateMatY();
  // FDist2[i][k] := squared distance of row i of Z to node image k.
  void CompDist2();
  // Z[i][d] := ZT[i][d] for i = 1..N, d = 1..D.
  void LoadZ(const TMatrix& ZT);
  // Responsibilities R from the distances and Beta.
  void Expectation();
  // New weights W, node images, distances and Beta from R; NIter + 1.
  void Maximization();

  double Alpha() const { return FAlpha; }
  void SetAlpha(double Value) { FAlpha = Value; }

  // K x D.
  const TMatrix& MatY() const { return FMatY; }
  TMatrix& MatY() { return FMatY; }
  void SetMatY(TMatrix A) { FMatY = std::move(A); }

  // N: the log-likelihood of each row.
  const TVector& LLM() const { return FLLM; }
  TVector& LLM() { return FLLM; }
  void SetLLM(TVector V) { FLLM = std::move(V); }

protected:
  double FAlpha = 0.0;
  TMatrix FMatY;   // K x D node images
  TMatrix FDist2;  // N x K squared distances of the rows of Z to the node images
  TVector FPrZ;    // M: right-hand side of the weight system of one attribute
  TVector FW_D;    // M: its solution
  TVector FLLM;    // N: log-likelihood of each row
  TMatrix FPGP;    // M x M: the regularised weight system
  TMatrix FPGPL;   // M x M: its lower Cholesky factor
  TMatrix FRZ;     // K x D: responsibility-weighted sums of the rows, per node
  TVector FG;      // K: total responsibility of each node

  // The weight solves the M-steps share. FactorWeightSystem: FPGP (the weight system the
  // caller filled) gets Alpha / Beta added to its diagonal and is factorised into FPGPL.
  // SolveWeights: W[d][1..M] := the solution for the right-hand side PrZ[d], for every
  // attribute d; a failing solve is raised in attribute order with the weights before it
  // in place; FPrZ and FW_D are left holding the last attribute's system.
  void FactorWeightSystem();
  void SolveWeights(const TMatrix& PrZ);
  // The arrays an M-step reads and writes, for the first Rows rows of R, Z and FDist2:
  // one that is too short raises the list-index failure before anything changes.
  void RequireMStepArrays(int Rows) const;

private:
  // The nine EM arrays above (all but Alpha) sized for the current N, D, K and M.
  void DimEMArrays();
};
