#include "Trelvo/UGTMSparse.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "KESTOKernel/KESTO_descriptor.h"
#include "KESTOKernel/iosvm.h"
#include "KESTOKernel/numerics/ulinalg.h"
#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PlatformErrors.h"
#include "Platform/StdOut.h"

namespace {

// The skip and the line count of the (L1, L2) forms.
int SkipLines(TFileReader& RF, int L1, int L2) {
  for (int Skipped = 0; Skipped < L1 && !RF.Eof(); ++Skipped) RF.ReadLn();
  return L2 > 0 ? L2 - L1 : -1;
}

// The model's matrices hold at most MaxSize rows and columns; the dense reader's messages.
void CheckRowLimit(int NRows) {
  if (NRows > MaxSize)
    FatalError("ERROR: dataset size (" + std::to_string(NRows) + ") over the maximum allowed (" +
               std::to_string(MaxSize) + ")");
}

void CheckColumnLimit(int NAttr) {
  if (NAttr > MaxSize)
    FatalError("ERROR: number of attributes (" + std::to_string(NAttr) + ") over the maximum allowed (" +
               std::to_string(MaxSize) + ")");
}

}  // namespace

TGTMSparse::TGTMSparse() = default;

TGTMSparse::~TGTMSparse() = default;

void TGTMSparse::Init() {
  TGTMBase::Init();
  DimMatrix(R(), K(), N());
}

void TGTMSparse::Project() { TGTMBase::Project(); }

void TGTMSparse::Init(int KSamples, int MTraits, double ASigma) {
  TGTMBase::Init(KSamples, MTraits, ASigma);
  const int DD = D(), MM = M();
  TMatrix& WW = W();
  // A loaded W smaller than D x M (an inconsistent model file) would be read out of bounds.
  if (DD >= 1 && MM >= 1) {
    if (Ub1(WW) < DD) RaiseListIndex(static_cast<long long>(WW.size()));
    for (int d = 1; d <= DD; ++d)
      if (Ub(WW[d]) < MM) RaiseListIndex(static_cast<long long>(WW[d].size()));
  }
  if (!Restart()) {
    const double AMax = static_cast<double>(DD >= MM ? DD - 1 : MM - 1);
    // With D = M = 1 the divisor is 0 and 0 / 0 ends the request below.
    ParallelFor(1, DD, static_cast<long>(DD) * MM, [&](int d) {
      double* Row = WW[d].data();
      for (int m = 1; m <= MM; ++m) Row[m] = 1.0 - static_cast<double>(std::abs(d - m)) / AMax;
    });
    FPCheck();
  }
  NormalizeByColumn(WW, 1, DD, 1, MM);
}

void TGTMSparse::ReadMols(TFileReader& RF, int L) {
  // The cells are collected first, so that a failing line or a size over the limits
  // leaves the model as it was.
  std::vector<TRecMatrix> Cells;
  int Count = 0;
  int DMax = FZ.ICMax();
  while (!RF.Eof()) {
    std::unique_ptr<LRDsc> Row = ReadLnSVM(RF.ReadLn());
    ++Count;
    for (const RDsc& Dsc : *Row) {
      if (Dsc.Idx < 1) continue;
      Cells.push_back(TRecMatrix{Count, Dsc.Idx, Dsc.Cnt});
      if (Dsc.Idx > DMax) DMax = Dsc.Idx;
    }
    if (L >= 0 && Count >= L) break;
  }
  CheckRowLimit(Count);
  CheckColumnLimit(DMax);
  for (const TRecMatrix& C : Cells) FZ.AddElement(C.IR, C.IC, C.DVal);
  SetN(Count);
  SetD(FZ.ICMax());
}

void TGTMSparse::ReadMols(TFileReader& RF, int L1, int L2) {
  const int L = SkipLines(RF, L1, L2);
  ReadMols(RF, L);
}

void TGTMSparse::ReadMols(const std::string& FleNme, int L1, int L2) {
  TFileReader RF(FleNme);
  ReadMols(RF, L1, L2);
}

void TGTMSparse::ReadMols(TFileReader& RF, TSMatrix& ZT, int& NMax, int L) {
  const int DD = D();
  std::vector<TRecMatrix> Cells;
  int Count = 0;
  int RMax = ZT.IRMax();
  while (!RF.Eof()) {
    std::unique_ptr<LRDsc> Row = ReadLnSVM(RF.ReadLn());
    ++Count;
    for (const RDsc& Dsc : *Row) {
      if (Dsc.Idx > DD) {
        WriteLnStdOut("WARNING: Found a value for a new descriptor (" + std::to_string(Dsc.Idx) + ":" + Dsc.Nme +
                      "). Ignoring this value.");
        continue;
      }
      if (Dsc.Idx < 1) continue;
      Cells.push_back(TRecMatrix{Count, Dsc.Idx, Dsc.Cnt});
      if (Count > RMax) RMax = Count;
    }
    if (L >= 0 && Count >= L) break;
  }
  if (Count == 0) return;
  // The projection sizes R with the largest row: the dense reader's limit.
  CheckRowLimit(RMax);
  for (const TRecMatrix& C : Cells) ZT.AddElement(C.IR, C.IC, C.DVal);
  NMax = ZT.IRMax();
}

void TGTMSparse::ReadMols(TFileReader& RF, TSMatrix& ZT, int& NMax, int L1, int L2) {
  const int L = SkipLines(RF, L1, L2);
  ReadMols(RF, ZT, NMax, L);
}

void TGTMSparse::ReadMols(const std::string& FleNme, TSMatrix& ZT, int& NMax, int L1, int L2) {
  TFileReader RF(FleNme);
  ReadMols(RF, ZT, NMax, L1, L2);
}
