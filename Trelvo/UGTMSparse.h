#pragma once
// The map model whose data rows stay sparse: one cell of a TSMatrix per descriptor value
// read (row = data row 1..N, column = descriptor index 1..D, value = the count). It reads
// training rows and rows to project from SVM files and gives a fresh model its banded
// starting weights; the EM steps belong to the descendants.
//
// Accessors follow UGTMBase.h: Name() / SetName(); Z also in place through the non-const
// Z().
#include <string>

#include "Platform/FileReader.h"
#include "Trelvo/UGTMBase.h"
#include "Trelvo/ULinAlgSparse.h"

class TGTMSparse : public TGTMBase {
public:
  // The base construction; Z empty.
  TGTMSparse();

  // Virtual slots of the base, in their order.
  ~TGTMSparse() override;
  // The base three-argument Init, then the banded weights: unless Restart,
  // W[d][m] := 1 - |d - m| / (max(D, M) - 1); always, every column of W over rows 1..D
  // divided by its sum (a loaded W too).
  void Init(int KSamples, int MTraits, double ASigma) override;
  // The base Init, then R sized K x N.
  void Init() override;
  // LogLikelyhood and CreateNew stay abstract.
  void Project() override;

  // Slots introduced here, in the order of the dense model's.
  // Training rows appended to Z as cells (row numbers from 1): all remaining lines when
  // L < 0, else L lines (at least one unless the reader is at its end). Sets N to the
  // number of lines read and D to the largest column of Z. Beyond 32767 rows or columns
  // the program ends with the dense reader's messages. A descriptor with an index below 1
  // has no column and is dropped. A failing line leaves Z, N and D as they were.
  virtual void ReadMols(TFileReader& RF, int L);
  // Skips L1 lines, then reads training rows up to line L2 (to the end when L2 <= 0 or
  // L2 < L1).
  virtual void ReadMols(TFileReader& RF, int L1, int L2);
  virtual void ReadMols(const std::string& FleNme, int L1, int L2);
  // Rows to project added to ZT (not emptied first), numbered from 1 in the order read.
  // A descriptor beyond the model's D is dropped with a warning line on standard output,
  // one with an index below 1 silently. NMax := the largest row of ZT; an empty file
  // leaves ZT and NMax alone. A failing line leaves ZT and NMax as they were.
  virtual void ReadMols(TFileReader& RF, TSMatrix& ZT, int& NMax, int L);
  virtual void ReadMols(TFileReader& RF, TSMatrix& ZT, int& NMax, int L1, int L2);
  virtual void ReadMols(const std::string& FleNme, TSMatrix& ZT, int& NMax, int L1, int L2);
  // Responsibilities and latent positions of the rows held in ZT.
  virtual void Project(const TSMatrix& ZT) = 0;

  const TSMatrix& Z() const { return FZ; }
  TSMatrix& Z() { return FZ; }
  void SetZ(TSMatrix A) { FZ = std::move(A); }

private:
  TSMatrix FZ;
};
