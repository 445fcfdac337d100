// Fuzz target of the SVM line reader and its two conversions. A run-time failure
// (ERunError) is an expected outcome; anything else that escapes, a sanitizer report or a
// broken invariant below is a finding.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KESTOKernel/KESTO_descriptor.h"
#include "KESTOKernel/iosvm.h"
#include "Platform/FPGuard.h"
#include "Platform/PlatformErrors.h"
#include "fuzz/FuzzUtil.h"

namespace {

// The batch readers' fast parser must agree with the line reader: the same verdict, and
// on success the same label and pairs, bit for bit.
void CheckFastParser(const std::string& S, const LRDsc* Row) {
  double Prp = 0.0;
  std::vector<TSVMPair> Pairs;
  FPClear();
  const bool Ok = ParseLnSVM(S, Prp, Pairs);
  FPClear();
  Check(Ok == (Row != nullptr), "ParseLnSVM and ReadLnSVM disagree on the line");
  if (!Row) return;
  const double RowPrp = Row->Prp();
  Check(std::memcmp(&Prp, &RowPrp, sizeof Prp) == 0, "ParseLnSVM's label");
  Check(static_cast<std::int32_t>(Pairs.size()) == Row->Count(), "ParseLnSVM's pair count");
  for (std::int32_t i = 0; i < Row->Count(); ++i) {
    const RDsc* D = Row->Items(i);
    Check(Pairs[static_cast<size_t>(i)].Idx == D->Idx, "ParseLnSVM's index");
    Check(std::memcmp(&Pairs[static_cast<size_t>(i)].Cnt, &D->Cnt, sizeof D->Cnt) == 0, "ParseLnSVM's value");
  }
}

void FuzzLine(const std::string& S) {
  std::unique_ptr<LRDsc> Row;
  try {
    Row = ReadLnSVM(S);
  } catch (const ERunError&) {
    CheckFastParser(S, nullptr);
    return;
  }
  Check(Row != nullptr, "ReadLnSVM returned no row");
  CheckFastParser(S, Row.get());
  const std::vector<std::string> Tokens = SVMSplit(S, ' ');
  Check(!Tokens.empty(), "a row from a line without tokens");
  Check(Row->Count() == static_cast<std::int32_t>(Tokens.size()) - 1, "one descriptor per pair token");
  Check(!Row->Sorted() && Row->IPrp() == 0, "row flags");
  double Label = 0.0;
  if (!SVMStrToFloat(Tokens[0], Label)) Check(Row->Prp() == DfltPrpVal, "label that does not convert");
  for (std::int32_t i = 0; i < Row->Count(); ++i) {
    const RDsc* D = Row->Items(i);
    Check(D->Nme.compare(0, 3, "Dsc") == 0, "name prefix");
    Check(SVMStrToInt(D->Nme.substr(3)) == D->Idx, "name holds the index text");
  }
  Check(Row->Count() == 0 ? Row->Last() == nullptr : Row->Last() == Row->Items(Row->Count() - 1), "Last");
}

void FuzzFloat(const std::string& S) {
  double V = 1.0;
  if (!SVMStrToFloat(S, V)) {
    Check(V == 0.0 && !std::signbit(V), "a text that does not convert gives +0.0");
    return;
  }
  Check(S.size() < 256, "a text of 256 characters or more converted");
  if (!std::isfinite(V)) return;
  // The shortest text of the value reads back to the same bits.
  char Buf[64];
  const auto R = std::to_chars(Buf, Buf + sizeof Buf, V);
  Check(R.ec == std::errc(), "to_chars");
  double Back = 0.0;
  Check(SVMStrToFloat(std::string(Buf, R.ptr), Back), "shortest text converts");
  Check(std::memcmp(&Back, &V, sizeof V) == 0, "shortest text reads back to the same value");
}

void FuzzInt(const std::string& S) {
  std::int32_t V = 0;
  try {
    V = SVMStrToInt(S);
  } catch (const ERunError&) {
    return;
  }
  char Buf[16];
  const auto R = std::to_chars(Buf, Buf + sizeof Buf, V);
  Check(R.ec == std::errc(), "to_chars");
  Check(SVMStrToInt(std::string(Buf, R.ptr)) == V, "integer text reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, size_t Size) {
  const std::string S(reinterpret_cast<const char*>(Data), Size);
  FPClear();
  FuzzLine(S);
  FuzzFloat(S);
  FuzzInt(S);
  Check(FPTakeFlags() == 0, "a floating-point failure left pending");
  return 0;
}
