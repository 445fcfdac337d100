#pragma once
// The map model on dense data: the training rows as read (X) and pre-processed (Z), the
// centre and scale of every attribute, the first three principal axes, the noise
// precision, and the fresh starting point of a training.
//
// Accessors follow UGTMBase.h: Name() / SetName(); arrays also in place through the
// non-const Name().
#include <string>

#include "Platform/FileReader.h"
#include "Trelvo/UGTMBase.h"

// Rows 1..Rows of A (elements 1..DD) on the three principal axes: result[i][j] = the sum
// over d = 1..DD, ascending from 0, of A[i][d] * PC123[d][j], j = 1..3 (Rows x 3).
TMatrix OnPrincipalAxes(const TMatrix& A, int Rows, int DD, const TMatrix& PC123);

class TGTMFull : public TGTMBase {
public:
  // The base construction; X, Mean, SD, Z, PC123 empty; IStd 1; Beta and DEff 0.
  TGTMFull();

  // Virtual slots of the base, in their order.
  ~TGTMFull() override;
  // The base three-argument Init, R sized K x N, then (unless Restart) the fresh
  // initialisation of PC123, W, DEff and Beta. Needs the training rows in Z.
  void Init(int KSamples, int MTraits, double ASigma) override;
  // The base Init, then R sized K x N.
  void Init() override;
  // LogLikelyhood and CreateNew stay abstract.
  void Project() override;

  // Slots introduced here, in this order.
  // Training rows: all remaining lines when L < 0, else L lines (at least one unless the
  // reader is at its end). Sets N, D, X, Z and, unless Restart, Mean and SD; unless
  // Restart, no attribute at all (an empty file) ends at the guard of DimMean. A line
  // that does not read fails with its file and line number (TSVMLines).
  virtual void ReadMols(TFileReader& RF, int L);
  // Skips L1 lines, then reads training rows up to line L2 (to the end when L2 <= 0).
  virtual void ReadMols(TFileReader& RF, int L1, int L2);
  virtual void ReadMols(const std::string& FleNme, int L1, int L2);
  // Rows to project into ZT (replaced), scaled with the model's Mean and SD; D stays.
  virtual void ReadMols(TFileReader& RF, TMatrix& ZT, int& NMax, int L);
  virtual void ReadMols(TFileReader& RF, TMatrix& ZT, int& NMax, int L1, int L2);
  virtual void ReadMols(const std::string& FleNme, TMatrix& ZT, int& NMax, int L1, int L2);
  // Responsibilities and latent positions of NMax given rows.
  virtual void Project(const TMatrix& ZT, int NMax) = 0;

  // Guarded sizing: D = 0 ends the program through the fatal guard.
  void DimMean();   // Mean to 0..D
  void DimSD();     // SD to 0..D
  void DimPC123();  // PC123 to rows 0..D of columns 0..3

  // N x D, the rows as read.
  const TMatrix& X() const { return FX; }
  TMatrix& X() { return FX; }
  void SetX(TMatrix A) { FX = std::move(A); }

  const TVector& Mean() const { return FMean; }
  TVector& Mean() { return FMean; }
  void SetMean(TVector V) { FMean = std::move(V); }

  const TVector& SD() const { return FSD; }
  TVector& SD() { return FSD; }
  void SetSD(TVector V) { FSD = std::move(V); }

  // D x 3: PC123[d][c] is attribute d of principal axis c, scaled by sqrt(eigenvalue c).
  const TMatrix& PC123() const { return FPC123; }
  TMatrix& PC123() { return FPC123; }
  void SetPC123(TMatrix A) { FPC123 = std::move(A); }

  double Beta() const { return FBeta; }
  void SetBeta(double Value) { FBeta = Value; }
  double DEff() const { return FDEff; }
  void SetDEff(double Value) { FDEff = Value; }
  int IStd() const { return FIStd; }
  void SetIStd(int Value) { FIStd = Value; }

  // N x D, the pre-processed rows that the EM steps work on.
  const TMatrix& Z() const { return FZ; }
  TMatrix& Z() { return FZ; }
  void SetZ(TMatrix A) { FZ = std::move(A); }

private:
  TMatrix FX;
  TVector FMean;
  TVector FSD;
  TMatrix FPC123;
  double FBeta = 0.0;
  double FDEff = 0.0;
  int FIStd = 1;
  TMatrix FZ;
};
