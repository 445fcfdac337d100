#pragma once
// The latent lattice and the abstract map model that every model class shares.
//
// Accessor style: scalars are read by Name() and written by SetName(); arrays are read
// by Name() const (a const reference), written by SetName(value), and also reachable in
// place through the non-const overload Name(), which returns a reference (the EM steps
// and the model-file reader fill them there).
#include <memory>

#include "KESTOKernel/numerics/utypes.h"

// A lattice of NumM points over [-1, 1]^2 along a golden-ratio sequence: rows 1..NumM,
// element 1 the x and element 2 the y coordinate. The same NumM always gives the same
// points. NumM outside 1..MaxSize gives no point rows.
TMatrix CreateMMatrix(int NumM);

// DimMatrix with the rows sized in parallel: the same bounds, keep and zero rules, but a
// large new matrix is touched by all threads at once (first touch of fresh memory is most
// of the cost of sizing the data and responsibility matrices).
void DimMatrixPar(TMatrix& A, int Ub1, int Ub2);

// The limits of the row readers (MaxSize rows and attributes), tested once all lines are
// read: more rows end the program through the fatal guard with
//   ERROR: dataset size (N) over the maximum allowed (32767)
// and more attributes with
//   ERROR: number of attributes (D) over the maximum allowed (32767)
void CheckDatasetSize(int NRows);
void CheckAttributeCount(int NAttr);

class TGTMBase;

// A model class as a value: the drivers create a model "from its class" through it.
using TGTMClass = std::unique_ptr<TGTMBase> (*)();

template <class T>
std::unique_ptr<TGTMBase> CreateGTM() {
  return std::make_unique<T>();
}

class TGTMBase {
public:
  // Sizes 0, width 1.0, NIter 0, Restart false, every matrix empty.
  TGTMBase();

  // Virtual slots, in this order.
  virtual ~TGTMBase();
  // K := KSamples, M := MTraits; the width is ASigma when ASigma > 0, else 5.64 / sqrt(K).
  // Then the virtual Init().
  virtual void Init(int KSamples, int MTraits, double ASigma);
  // Sizes Phi (and W unless Restart), rebuilds both lattices and computes Phi.
  virtual void Init();
  virtual double LogLikelyhood() = 0;
  // MatPrj (N x 2) := the responsibility-weighted latent positions of the rows.
  virtual void Project();
  // A new, empty model of the same class as this one.
  virtual std::unique_ptr<TGTMBase> CreateNew() const = 0;

  // Guarded sizing: a size of 0 ends the program through the fatal guard.
  void DimW();                 // W to rows 0..D of columns 0..M
  void DimW(int Ub1, int Ub2); // W to rows 0..Ub1 of columns 0..Ub2, no check
  void DimMatM();              // MatM to rows 0..M of elements 0..2
  void DimMatX();              // MatX to rows 0..K of elements 0..2

  const TMatrix& MatM() const { return FMatM; }
  TMatrix& MatM() { return FMatM; }
  void SetMatM(TMatrix A) { FMatM = std::move(A); }

  const TMatrix& MatX() const { return FMatX; }
  TMatrix& MatX() { return FMatX; }
  void SetMatX(TMatrix A) { FMatX = std::move(A); }

  const TMatrix& Phi() const { return FPhi; }
  TMatrix& Phi() { return FPhi; }
  void SetPhi(TMatrix A) { FPhi = std::move(A); }

  int N() const { return FN; }
  void SetN(int Value) { FN = Value; }
  int D() const { return FD; }
  void SetD(int Value) { FD = Value; }
  int K() const { return FK; }
  void SetK(int Value) { FK = Value; }
  int M() const { return FM; }
  void SetM(int Value) { FM = Value; }
  int NIter() const { return FNIter; }
  void SetNIter(int Value) { FNIter = Value; }
  double Sigma() const { return FSigma; }
  void SetSigma(double Value) { FSigma = Value; }

  // Rows 1..D, columns 0..M; column 0 is stored in model files but never computed.
  const TMatrix& W() const { return FW; }
  TMatrix& W() { return FW; }
  void SetW(TMatrix A) { FW = std::move(A); }

  // K x N: R[k][i] is the responsibility of node k for data row i.
  const TMatrix& R() const { return FR; }
  TMatrix& R() { return FR; }
  void SetR(TMatrix A) { FR = std::move(A); }

  const TMatrix& MatPrj() const { return FMatPrj; }
  TMatrix& MatPrj() { return FMatPrj; }
  void SetMatPrj(TMatrix A) { FMatPrj = std::move(A); }

  // True for a model loaded from a model file: initialisation leaves W alone.
  bool Restart() const { return FRestart; }
  void SetRestart(bool Value) { FRestart = Value; }

  TGTMBase(const TGTMBase&) = delete;
  TGTMBase& operator=(const TGTMBase&) = delete;

private:
  TMatrix FMatM;
  TMatrix FMatX;
  TMatrix FPhi;
  int FN = 0;
  int FD = 0;
  int FK = 0;
  int FM = 0;
  int FNIter = 0;
  double FSigma = 1.0;
  TMatrix FW;
  TMatrix FR;
  TMatrix FMatPrj;
  bool FRestart = false;
};
