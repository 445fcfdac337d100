#include "KESTOKernel/iosvm.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "Platform/FPGuard.h"
#include "Platform/PendingMessages.h"
#include "Platform/PlatformErrors.h"

namespace {

inline bool IsBlank(char C) { return static_cast<unsigned char>(C) <= 32; }
inline bool IsDigit(char C) { return C >= '0' && C <= '9'; }

inline char Lower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

bool SameWordNoCase(const char* P, const char* End, const char* Word) {
  for (; *Word; ++Word, ++P)
    if (P == End || Lower(*P) != *Word) return false;
  return P == End;
}

}  // namespace

void SVMSplit(const std::string& S, char Delimiter, std::vector<std::string>& Tokens) {
  Tokens.clear();
  const size_t N = S.size();
  size_t P = 0;
  bool First = true;
  while (P < N) {
    if (!First && S[P] == Delimiter) ++P;
    while (P < N && IsBlank(S[P])) ++P;
    if (P < N && S[P] == '"') {
      std::string Tok;
      ++P;
      while (P < N) {
        if (S[P] == '"') {
          if (P + 1 < N && S[P + 1] == '"') {
            Tok += '"';
            P += 2;
            continue;
          }
          ++P;  // the closing quote
          break;
        }
        Tok += S[P++];
      }
      Tokens.push_back(std::move(Tok));
    } else if (P < N) {
      const size_t Start = P;
      while (P < N && !IsBlank(S[P]) && S[P] != Delimiter) ++P;
      Tokens.emplace_back(S, Start, P - Start);
    } else if (!First) {
      Tokens.emplace_back();
    }
    while (P < N && IsBlank(S[P])) ++P;
    First = false;
  }
}

std::vector<std::string> SVMSplit(const std::string& S, char Delimiter) {
  std::vector<std::string> Tokens;
  SVMSplit(S, Delimiter, Tokens);
  return Tokens;
}

bool StrToFloatStrict(std::string_view S, double& Value, const TNumberText& Rules) {
  if (Rules.MaxLength > 0 && S.size() >= Rules.MaxLength) return false;
  const char* P = S.data();
  const char* const End = P + S.size();
  if (Rules.LeadingSpaces)
    while (P < End && *P == ' ') ++P;
  bool Negative = false;
  if (P < End && (*P == '+' || *P == '-')) Negative = *P++ == '-';
  if (P == End) return false;

  if (Rules.InfNan) {
    if (SameWordNoCase(P, End, "inf")) {
      Value = Negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      return true;
    }
    if (SameWordNoCase(P, End, "nan")) {
      Value = std::copysign(std::numeric_limits<double>::quiet_NaN(), Negative ? -1.0 : 1.0);
      return true;
    }
  }

  // Validate the decimal form here: from_chars would also take "infinity", "nan(...)"
  // and stop early instead of failing.
  const char* const Digits = P;
  size_t DigitCount = 0;
  while (P < End && IsDigit(*P)) ++P, ++DigitCount;
  if (P < End && *P == '.') {
    ++P;
    while (P < End && IsDigit(*P)) ++P, ++DigitCount;
  }
  if (DigitCount == 0) return false;
  bool NegativeExponent = false;
  if (P < End && (*P == 'e' || *P == 'E')) {
    ++P;
    if (P < End && (*P == '+' || *P == '-')) NegativeExponent = *P++ == '-';
    if (P == End || !IsDigit(*P)) return false;
    while (P < End && IsDigit(*P)) ++P;
  }
  if (P != End) return false;

  double X = 0.0;
  // The conversion's own inexact or range flags are not failures of the request.
  const int Pending = FPTakeFlags();
  const auto R = std::from_chars(Digits, End, X, std::chars_format::general);
  FPTakeFlags();
  FPRestoreFlags(Pending);
  if (R.ptr != End) return false;
  if (R.ec == std::errc::result_out_of_range) {
    // Only the exponent's sign can take the value out of range: beyond the largest double
    // or below the smallest denormal.
    if (!NegativeExponent && !Rules.OverflowToInfinity) return false;
    X = NegativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (R.ec != std::errc()) {
    return false;
  }
  Value = Negative ? -X : X;
  return true;
}

bool SVMStrToFloat(const std::string& S, double& Value) {
  Value = 0.0;
  return StrToFloatStrict(S, Value, TNumberText{});
}

std::int32_t SVMStrToInt(const std::string& S) {
  const char* P = S.data();
  const char* const End = P + S.size();
  // from_chars takes a "-" but no "+"; the digits are checked here so that "+-5" fails.
  const char* From = P;
  if (P < End && (*P == '+' || *P == '-')) {
    if (*P == '+') From = P + 1;
    ++P;
  }
  if (P == End) RaiseInvalidInteger(S);
  for (const char* Q = P; Q < End; ++Q)
    if (!IsDigit(*Q)) RaiseInvalidInteger(S);
  std::int32_t V = 0;
  const auto R = std::from_chars(From, End, V);
  if (R.ec != std::errc() || R.ptr != End) RaiseInvalidInteger(S);
  return V;
}

std::unique_ptr<LRDsc> ReadLnSVM(const std::string& SLine) {
  auto Row = std::make_unique<LRDsc>();
  std::vector<std::string> Tokens;
  SVMSplit(SLine, ' ', Tokens);
  if (Tokens.empty()) RaiseListIndex(0);

  double Label = 0.0;
  Row->SetPrp(SVMStrToFloat(Tokens[0], Label) ? Label : DfltPrpVal);

  std::vector<std::string> Parts;
  for (size_t t = 1; t < Tokens.size(); ++t) {
    SVMSplit(Tokens[t], ':', Parts);
    if (Parts.empty()) RaiseListIndex(0);
    RDsc D;
    D.Idx = SVMStrToInt(Parts[0]);
    if (Parts.size() < 2) RaiseListIndex(1);
    if (!SVMStrToFloat(Parts[1], D.Cnt))
      throw ESVMValueError("the value \"" + Parts[1] + "\" of descriptor " + std::to_string(D.Idx) +
                           " is not a number");
    D.Nme.reserve(3 + Parts[0].size());
    D.Nme = "Dsc";
    D.Nme += Parts[0];
    Row->Add(std::move(D));
  }
  return Row;
}

std::unique_ptr<LRDsc> ReadLnSVM(const std::string& SLine, const std::string& FileName, long long LineNo) {
  try {
    return ReadLnSVM(SLine);
  } catch (const ESVMValueError& E) {
    throw ESVMValueError("ERROR: file \"" + FileName + "\", line " + std::to_string(LineNo) + ": " + E.what());
  } catch (const ERunError& E) {
    throw ERunError(std::string(E.what()) + " (file \"" + FileName + "\", line " + std::to_string(LineNo) + ")");
  }
}

namespace {

// Lines taken so far from each open TSVMFile.
struct TLineCounts {
  std::mutex Lock;
  std::unordered_map<const TFileReader*, long long> Lines;
};

TLineCounts& LineCounts() {
  static TLineCounts C;
  return C;
}

// The window gets its pending messages processed once per this many lines.
constexpr long long kLinesPerMessages = 256;

}  // namespace

TSVMFile::TSVMFile(const std::string& FileName) : TFileReader(FileName) {
  TLineCounts& C = LineCounts();
  std::lock_guard<std::mutex> G(C.Lock);
  C.Lines[this] = 0;
}

TSVMFile::~TSVMFile() {
  TLineCounts& C = LineCounts();
  std::lock_guard<std::mutex> G(C.Lock);
  C.Lines.erase(this);
}

void TSVMFile::Reset() {
  TFileReader::Reset();
  TLineCounts& C = LineCounts();
  std::lock_guard<std::mutex> G(C.Lock);
  C.Lines[this] = 0;
}

TSVMLines::TSVMLines(TFileReader& RF) : FRF(RF) {
  TLineCounts& C = LineCounts();
  std::lock_guard<std::mutex> G(C.Lock);
  const auto It = C.Lines.find(&RF);
  if (It != C.Lines.end()) FLine = It->second;
}

TSVMLines::~TSVMLines() {
  TLineCounts& C = LineCounts();
  std::lock_guard<std::mutex> G(C.Lock);
  const auto It = C.Lines.find(&FRF);
  if (It != C.Lines.end()) It->second = FLine;
}

void TSVMLines::Count() {
  ++FLine;
  if (FLine % kLinesPerMessages == 0) ProcessMessages();
}

std::unique_ptr<LRDsc> TSVMLines::ReadRow() {
  const std::string Text = FRF.ReadLn();
  Count();
  return ReadLnSVM(Text, FRF.FileName(), FLine);
}

void TSVMLines::Skip() {
  FRF.ReadLn();
  Count();
}

int SVMSkipLines(TFileReader& RF, int L1, int L2) {
  TSVMLines Lines(RF);
  for (int Skipped = 0; Skipped < L1 && !Lines.Eof(); ++Skipped) Lines.Skip();
  return L2 > 0 ? L2 - L1 : -1;
}
