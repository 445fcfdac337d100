#include "KESTOKernel/iosvm.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PendingMessages.h"
#include "Platform/PlatformErrors.h"
#include "Platform/Progress.h"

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

namespace {

// The integer text of SVMStrToInt without the failure: false when S is not one.
bool IntText(std::string_view S, std::int32_t& V) {
  const char* P = S.data();
  const char* const End = P + S.size();
  // from_chars takes a "-" but no "+"; the digits are checked here so that "+-5" fails.
  const char* From = P;
  if (P < End && (*P == '+' || *P == '-')) {
    if (*P == '+') From = P + 1;
    ++P;
  }
  if (P == End) return false;
  for (const char* Q = P; Q < End; ++Q)
    if (!IsDigit(*Q)) return false;
  const auto R = std::from_chars(From, End, V);
  return R.ec == std::errc() && R.ptr == End;
}

// SVMStrToFloat on a text without blanks. Up to 15 digits alone are a whole number that a
// double holds exactly, as the general conversion gives it, without its flag handling.
bool NumberText(std::string_view S, double& V) {
  if (!S.empty() && S.size() <= 15) {
    std::int64_t W = 0;
    size_t i = 0;
    for (; i < S.size() && IsDigit(S[i]); ++i) W = W * 10 + (S[i] - '0');
    if (i == S.size()) {
      V = static_cast<double>(W);
      return true;
    }
  }
  V = 0.0;
  return StrToFloatStrict(S, V, TNumberText{});
}

}  // namespace

std::int32_t SVMStrToInt(const std::string& S) {
  std::int32_t V = 0;
  if (!IntText(S, V)) RaiseInvalidInteger(S);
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

int TSVMLines::ReadLines(int Max, std::string& Text, std::vector<std::size_t>& Ends) {
  int Count = 0;
  while (Count < Max && !FRF.Eof()) {
    FRF.AppendLn(Text);
    Ends.push_back(Text.size());
    ++Count;
  }
  FLine += Count;
  return Count;
}

bool ParseLnSVM(std::string_view Line, double& Prp, std::vector<TSVMPair>& Pairs) {
  // Quoted tokens are rare: the general reader takes them.
  if (Line.find('"') != std::string_view::npos) {
    try {
      const std::unique_ptr<LRDsc> Row = ReadLnSVM(std::string(Line));
      Prp = Row->Prp();
      for (const RDsc& D : *Row) Pairs.push_back(TSVMPair{D.Idx, D.Cnt});
      return true;
    } catch (const ERunError&) {
      return false;
    }
  }
  // Without quotes a token is a run of characters above code 32, and a pair's parts are
  // the texts between its colons.
  const char* P = Line.data();
  const char* const End = P + Line.size();
  auto TokenEnd = [End](const char* Q) {
    while (Q < End && !IsBlank(*Q)) ++Q;
    return Q;
  };
  while (P < End && IsBlank(*P)) ++P;
  if (P == End) return false;
  const char* Q = TokenEnd(P);
  double Label = 0.0;
  Prp = NumberText(std::string_view(P, static_cast<size_t>(Q - P)), Label) ? Label : DfltPrpVal;
  for (P = Q;;) {
    while (P < End && IsBlank(*P)) ++P;
    if (P == End) return true;
    Q = TokenEnd(P);
    const std::string_view Token(P, static_cast<size_t>(Q - P));
    const size_t Colon = Token.find(':');
    TSVMPair D;
    if (!IntText(Token.substr(0, Colon), D.Idx) || Colon == std::string_view::npos) return false;
    const std::string_view Rest = Token.substr(Colon + 1);
    if (!NumberText(Rest.substr(0, Rest.find(':')), D.Cnt)) return false;
    Pairs.push_back(D);
    P = Q;
  }
}

void ReportReadingRows(long long Rows) {
  if (ProgressWanted()) ReportProgress("reading rows " + GroupedCount(Rows));
}

namespace {

// Lines of one batch, and of one part of it that one thread parses.
constexpr int kBatchLines = 4096;
constexpr int kPartLines = 64;

struct TPartRows {
  std::vector<TSVMPair> Pairs;
  std::vector<std::size_t> Ends;  // per line, the end of its pairs
  std::vector<double> Prp;
  int Failed = -1;  // the first line of the part that does not read
};

}  // namespace

long long ReadSVMRows(TFileReader& RF, int L, const std::function<void(const TSVMRow&)>& Row) {
  TSVMLines Lines(RF);
  const long long Max = L < 0 ? -1 : std::max(L, 1);
  std::string Text;
  std::vector<std::size_t> Ends;
  std::vector<TPartRows> Parts;
  std::vector<TSVMPair> Own;  // a row that the general reader took after all
  long long Count = 0;
  while (!Lines.Eof() && (Max < 0 || Count < Max)) {
    const int Want = Max < 0 ? kBatchLines : static_cast<int>(std::min<long long>(kBatchLines, Max - Count));
    const long long First = Lines.Line() + 1;
    Text.clear();
    Ends.clear();
    const int N = Lines.ReadLines(Want, Text, Ends);
    auto LineText = [&](int i) {
      const size_t From = i == 0 ? 0 : Ends[static_cast<size_t>(i - 1)];
      return std::string_view(Text.data() + From, Ends[static_cast<size_t>(i)] - From);
    };
    const int NParts = (N + kPartLines - 1) / kPartLines;
    if (static_cast<int>(Parts.size()) < NParts) Parts.resize(static_cast<size_t>(NParts));
    // A part's lines are parsed in order by one thread; each part has its own arrays.
    ParallelFor(0, NParts - 1, static_cast<long>(Text.size()), [&](int p) {
      TPartRows& Part = Parts[static_cast<size_t>(p)];
      Part.Pairs.clear();
      Part.Ends.clear();
      Part.Prp.clear();
      Part.Failed = -1;
      const int To = std::min(N, (p + 1) * kPartLines);
      for (int i = p * kPartLines; i < To; ++i) {
        double Prp = 0.0;
        if (!ParseLnSVM(LineText(i), Prp, Part.Pairs)) {
          Part.Failed = i;
          break;
        }
        Part.Prp.push_back(Prp);
        Part.Ends.push_back(Part.Pairs.size());
      }
    });
    for (int p = 0; p < NParts; ++p) {
      const TPartRows& Part = Parts[static_cast<size_t>(p)];
      const int From = p * kPartLines;
      const int Good = static_cast<int>(Part.Prp.size());
      for (int j = 0; j < Good; ++j) {
        const size_t PairsFrom = j == 0 ? 0 : Part.Ends[static_cast<size_t>(j - 1)];
        TSVMRow R;
        R.Line = First + From + j;
        R.Prp = Part.Prp[static_cast<size_t>(j)];
        R.Pairs = Part.Pairs.data() + PairsFrom;
        R.Count = static_cast<std::int32_t>(Part.Ends[static_cast<size_t>(j)] - PairsFrom);
        R.Text = LineText(From + j);
        Row(R);
      }
      if (Part.Failed >= 0) {
        // The line reader's own text of the failure; should it read after all, its row
        // counts and the part's later lines are read one by one.
        const int To = std::min(N, (p + 1) * kPartLines);
        for (int i = Part.Failed; i < To; ++i) {
          const std::string_view S = LineText(i);
          const std::unique_ptr<LRDsc> Dsc = ReadLnSVM(std::string(S), RF.FileName(), First + i);
          Own.clear();
          for (const RDsc& D : *Dsc) Own.push_back(TSVMPair{D.Idx, D.Cnt});
          TSVMRow R;
          R.Line = First + i;
          R.Prp = Dsc->Prp();
          R.Pairs = Own.data();
          R.Count = static_cast<std::int32_t>(Own.size());
          R.Text = S;
          Row(R);
        }
      }
    }
    Count += N;
    // As often as the line-by-line source would.
    if ((First - 1) / kLinesPerMessages != Lines.Line() / kLinesPerMessages) ProcessMessages();
    if (!Lines.Eof() && (Max < 0 || Count < Max)) ReportReadingRows(Count);
  }
  return Count;
}
