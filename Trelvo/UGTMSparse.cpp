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

TGTMSparse::TGTMSparse() = default;

TGTMSparse::~TGTMSparse() = default;

void TGTMSparse::Init() {
  TGTMBase::Init();
  DimMatrix(R(), K(), N());
}

void TGTMSparse::Project() { TGTMBase::Project(); }

void TGTMSparse::Init(int KSamples, int MTraits, double ASigma) {
  TGTMBase::Init(KSamples, MTraits, ASigma);
  // A training without rows or attributes ends at the guard of the weights.
  if (!Restart()) DimW();
  const int DD = D(), MM = M();
  TMatrix& WW = W();
  // A loaded W smaller than D x M (an inconsistent model file) would be read out of bounds.
  if (MM >= 1) RequireRows(WW, DD, MM);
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
  ReadSVMRows(RF, L, [&](const TSVMRow& Row) {
    ++Count;
    for (const TSVMPair& Dsc : Row) {
      if (Dsc.Idx < 1) continue;
      Cells.push_back(TRecMatrix{Count, Dsc.Idx, Dsc.Cnt});
      if (Dsc.Idx > DMax) DMax = Dsc.Idx;
    }
  });
  CheckDatasetSize(Count);
  CheckAttributeCount(DMax);
  for (const TRecMatrix& C : Cells) FZ.AddElement(C.IR, C.IC, C.DVal);
  SetN(Count);
  SetD(FZ.ICMax());
  ReportReadingRows(Count);
}

void TGTMSparse::ReadMols(TFileReader& RF, int L1, int L2) {
  const int L = SVMSkipLines(RF, L1, L2);
  ReadMols(RF, L);
}

void TGTMSparse::ReadMols(const std::string& FleNme, int L1, int L2) {
  TSVMFile RF(FleNme);
  ReadMols(RF, L1, L2);
}

void TGTMSparse::ReadMols(TFileReader& RF, TSMatrix& ZT, int& NMax, int L) {
  const int DD = D();
  std::vector<TRecMatrix> Cells;
  int Count = 0;
  int RMax = ZT.IRMax();
  ReadSVMRows(RF, L, [&](const TSVMRow& Row) {
    ++Count;
    auto Take = [&](std::int32_t Idx, double Cnt) {
      if (Idx < 1) return;
      Cells.push_back(TRecMatrix{Count, Idx, Cnt});
      if (Count > RMax) RMax = Count;
    };
    const bool New = std::any_of(Row.begin(), Row.end(), [&](const TSVMPair& D) { return D.Idx > DD; });
    if (!New) {
      for (const TSVMPair& Dsc : Row) Take(Dsc.Idx, Dsc.Cnt);
      return;
    }
    // The warning names the descriptor as written: the line is read again with its names.
    const std::unique_ptr<LRDsc> Named = ReadLnSVM(std::string(Row.Text));
    for (const RDsc& Dsc : *Named) {
      if (Dsc.Idx > DD) {
        WriteLnStdOut("WARNING: Found a value for a new descriptor (" + std::to_string(Dsc.Idx) + ":" + Dsc.Nme +
                      "). Ignoring this value.");
        continue;
      }
      Take(Dsc.Idx, Dsc.Cnt);
    }
  });
  if (Count == 0) return;
  // The projection sizes R with the largest row: the dense reader's limit.
  CheckDatasetSize(RMax);
  for (const TRecMatrix& C : Cells) ZT.AddElement(C.IR, C.IC, C.DVal);
  NMax = ZT.IRMax();
  ReportReadingRows(Count);
}

void TGTMSparse::ReadMols(TFileReader& RF, TSMatrix& ZT, int& NMax, int L1, int L2) {
  const int L = SVMSkipLines(RF, L1, L2);
  ReadMols(RF, ZT, NMax, L);
}

void TGTMSparse::ReadMols(const std::string& FleNme, TSMatrix& ZT, int& NMax, int L1, int L2) {
  TSVMFile RF(FleNme);
  ReadMols(RF, ZT, NMax, L1, L2);
}
