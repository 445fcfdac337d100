/*
 * Loads a map for the viewer from up to four files: a model giving the nodes and RBF centres,
 * responsibilities turned into per-node density bubbles, projected points, and an SD file kept as
 * lines with its record starts and field names. LoadWistaneMap reads them in that order. The large
 * line files go through a block reader that hands out complete lines as views, and responsibility
 * blocks are parsed in parallel parts that are merged in file order. Failures raise with the file
 * name and, for a line, its 1-based number.
 */
#include "Wistane/UMapLoader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>

#include "KESTOKernel/iosvm.h"
#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"
#include "Platform/Parallel.h"
#include "Platform/PendingMessages.h"
#include "Platform/PlatformErrors.h"
#include "Platform/Progress.h"
#include "Trelvo/UGTMXML.h"
#include "Trelvo/UcGTM.h"
#include "Trelvo/unitproc.h"

// Goes to FatalError, not RaiseError, when a responsibility names a node outside 1..K.
const char* const SNonExistingNodes = "ERROR: the responsibility file provided refers to non-existing nodes";

// ---------------------------------------------------------------------------------------
// Text rules

std::string WistaneFileBase(const std::string& FileName) {
  // The dot must lie in the last path part: "dir/x.txt" gives "dir/x", while "a.b/c" stays whole.
  const size_t Slash = FileName.rfind('/');
  const size_t From = Slash == std::string::npos ? 0 : Slash + 1;
  const size_t Dot = FileName.rfind('.');
  if (Dot == std::string::npos || Dot < From) return FileName;
  return FileName.substr(0, Dot);
}

// The text between the first '<' and the next '>', so "> <MW>" gives "MW". Without a closing '>'
// it runs from after the '<', or from the start, to before the last character; an empty or too
// short line gives an empty name.
std::string SDFieldName(std::string_view Line) {
  const size_t Lt = Line.find('<');
  if (Lt != std::string_view::npos) {
    const size_t Gt = Line.find('>', Lt + 1);
    if (Gt != std::string_view::npos) return std::string(Line.substr(Lt + 1, Gt - Lt - 1));
  }
  const size_t From = Lt == std::string_view::npos ? 0 : Lt + 1;
  if (Line.empty()) return {};
  const size_t End = Line.size() - 1;  // the last character is not part of the name
  if (From >= End) return {};
  return std::string(Line.substr(From, End - From));
}

namespace {

// The unsigned cast keeps bytes from 0x80 up, as in UTF-8 text, out of the separators.
bool IsSep(char C) { return static_cast<unsigned char>(C) <= ' ' || C == ','; }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

std::string Quoted(std::string_view S) {
  std::string Q(1, '"');
  Q.append(S);
  Q += '"';
  return Q;
}

}  // namespace

// A token opening with a quote keeps separators up to the closing quote and turns a doubled quote
// into one, so a,"b, ""c""" gives a and b, "c"; an unclosed quote runs to the line end. Empty
// tokens, "" among them, are dropped.
std::vector<std::string> SplitDelimited(std::string_view Line) {
  std::vector<std::string> Tokens;
  size_t i = 0;
  const size_t N = Line.size();
  while (i < N) {
    while (i < N && IsSep(Line[i])) ++i;
    if (i >= N) break;
    std::string T;
    if (Line[i] == '"') {
      ++i;
      while (i < N) {
        if (Line[i] == '"') {
          if (i + 1 < N && Line[i + 1] == '"') {
            T += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        T += Line[i++];
      }
      // Text right after the closing quote belongs to the same token.
      while (i < N && !IsSep(Line[i])) T += Line[i++];
    } else {
      while (i < N && !IsSep(Line[i])) T += Line[i++];
    }
    if (!T.empty()) Tokens.push_back(std::move(T));
  }
  return Tokens;
}

// An optional sign, then digits only. The digit check comes first because from_chars would itself
// accept a second minus, as in --5. A magnitude beyond the long long range fails; Value is written
// only on success.
bool WistaneStrToInt(std::string_view S, long long& Value) {
  const char* P = S.data();
  const char* const End = P + S.size();
  bool Negative = false;
  if (P < End && (*P == '+' || *P == '-')) Negative = *P++ == '-';
  if (P == End) return false;
  for (const char* Q = P; Q < End; ++Q)
    if (!IsDigit(*Q)) return false;
  long long V = 0;
  const auto R = std::from_chars(P, End, V);
  if (R.ec != std::errc() || R.ptr != End) return false;
  Value = Negative ? -V : V;
  return true;
}

bool WistaneStrToFloat(std::string_view S, double& Value) {
  // The files' numbers: no blanks, no Inf or NaN, nothing beyond the double range.
  TNumberText Rules;
  Rules.LeadingSpaces = false;
  Rules.InfNan = false;
  Rules.MaxLength = 0;
  Rules.OverflowToInfinity = false;
  return StrToFloatStrict(S, Value, Rules);
}

// ---------------------------------------------------------------------------------------
// Files

namespace {

// False for an empty name, a directory, or a status that cannot be read; the error code keeps the
// check from throwing.
bool FileExists(const std::string& Name) {
  if (Name.empty()) return false;
  std::error_code Ec;
  return std::filesystem::is_regular_file(std::filesystem::path(Name), Ec);
}

struct TFileCloser {
  void operator()(std::FILE* F) const { std::fclose(F); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

TFile OpenForReading(const std::string& Name) {
  // Binary mode passes CR bytes through unchanged, so the line splitter alone decides CR, LF and
  // CR LF ends.
  TFile F(std::fopen(Name.c_str(), "rb"));
  if (!F) RaiseFileOpen(Name);
  return F;
}

[[noreturn]] void RaiseRead(const std::string& Name, int Errno) {
  RaiseError("Unable to read file " + Quoted(Name) + "\n" + SystemErrorText(Errno));
}

// The next line break at or after From, before End: LF, CR, or End.
size_t NextBreak(const char* Text, size_t From, size_t End) {
  for (size_t i = From; i < End; ++i)
    if (Text[i] == '\n' || Text[i] == '\r') return i;
  return End;
}

// Splits Text[0, End) into lines. With AtEof the text after the last break is a line too.
template <class F>
void SplitLines(const char* Text, size_t End, size_t Size, F&& OnLine) {
  // A CR LF pair is one break, its LF looked for up to Size even past End. A final break gives no
  // empty last line: a LF LF b gives a, an empty line and b, while a LF gives only a.
  size_t Pos = 0;
  while (Pos < End) {
    size_t Q = NextBreak(Text, Pos, End);
    OnLine(Pos, Q - Pos);
    if (Q < Size && Text[Q] == '\r' && Q + 1 < Size && Text[Q + 1] == '\n') ++Q;
    Pos = Q + 1;
  }
}

// A text file read a block at a time: each call gives the complete lines of the next
// block (views into the reader's buffer, valid until the next call).
class TBlockLines {
public:
  static constexpr size_t BlockBytes = kWistaneReadBlock;

  explicit TBlockLines(const std::string& Name) : FName(Name), FFile(OpenForReading(Name)) {}

  // Reads whole blocks until the buffer holds a line end or the file ends, so a line longer than a
  // block grows the buffer over several reads. Returns false only when nothing is left; a true
  // return always brings at least one line.
  bool Next(std::vector<std::string_view>& Lines) {
    Lines.clear();
    if (FDone) return false;
    // Dropping the lines handed out last time is what ends their views at this call.
    FBuf.erase(0, FConsumed);
    FConsumed = 0;
    size_t End = 0;
    while (true) {
      const size_t Old = FBuf.size();
      FBuf.resize(Old + BlockBytes);
      errno = 0;
      const size_t Got = std::fread(FBuf.data() + Old, 1, BlockBytes, FFile.get());
      FBuf.resize(Old + Got);
      if (Got < BlockBytes) {
        if (std::ferror(FFile.get())) RaiseRead(FName, errno);
        FEof = true;
      }
      if (FEof) {
        End = FBuf.size();
        break;
      }
      // The last break whose line end is known: a CR needs the byte after it.
      size_t P = FBuf.size();
      while (P > 0) {
        const char C = FBuf[P - 1];
        // A CR that ends the buffer is not yet a line end: the next block may start with its LF,
        // which would otherwise come out as an empty line.
        if (C == '\n' || (C == '\r' && P < FBuf.size())) break;
        --P;
      }
      if (P > 0) {
        End = P;
        break;
      }
    }
    SplitLines(FBuf.data(), End, FBuf.size(),
               [&](size_t From, size_t Len) { Lines.emplace_back(FBuf.data() + From, Len); });
    FConsumed = End;
    if (FEof) FDone = true;
    return !Lines.empty() || !FDone;
  }

private:
  std::string FName;
  TFile FFile;
  std::string FBuf;
  size_t FConsumed = 0;
  bool FEof = false, FDone = false;
};

}  // namespace

// The lines are emptied before the file opens and filled only after every line is split, so a
// failed load leaves none. The file size, when it can be read, only presizes the text.
void TTextLines::LoadFromFile(const std::string& FileName) {
  Clear();
  TFile F = OpenForReading(FileName);
  std::error_code Ec;
  const auto Hint = std::filesystem::file_size(std::filesystem::path(FileName), Ec);
  std::string Text;
  if (!Ec) Text.reserve(static_cast<size_t>(Hint));
  char Buf[1 << 16];
  while (true) {
    errno = 0;
    const size_t Got = std::fread(Buf, 1, sizeof Buf, F.get());
    Text.append(Buf, Got);
    if (Got < sizeof Buf) {
      if (std::ferror(F.get())) RaiseRead(FileName, errno);
      break;
    }
  }
  std::vector<size_t> Begin;
  std::vector<std::uint32_t> Length;
  SplitLines(Text.data(), Text.size(), Text.size(), [&](size_t From, size_t Len) {
    if (Len > UINT32_MAX) RaiseError("ERROR: file " + Quoted(FileName) + " has a line longer than 4 GB");
    Begin.push_back(From);
    Length.push_back(static_cast<std::uint32_t>(Len));
  });
  FText = std::move(Text);
  FBegin = std::move(Begin);
  FLength = std::move(Length);
}

std::string_view TTextLines::operator[](int Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndex(Index);
  const auto I = static_cast<size_t>(Index);
  return std::string_view(FText.data() + FBegin[I], FLength[I]);
}

void TTextLines::Clear() {
  FText = std::string();
  FBegin = {};
  FLength = {};
}

// To is exclusive; each line passes the bounds check of operator[].
void TTextLines::CopyTo(int From, int To, TStringList& Out) const {
  for (int i = From; i < To; ++i) Out.Add(std::string((*this)[i]));
}

// ---------------------------------------------------------------------------------------
// The load

namespace {

void Phase(const std::string& Text) {
  if (ProgressWanted()) ReportProgress(Text);
  ProcessMessages();
}

// Copies the model's sizes, the first two coordinates of each RBF centre into Traits, and each
// node's position into MatX and Samples with radius FR = 1/sqrt(K): for K = 400, FR = 0.05. Matrix
// rows count from 1.
void ReadModel(const std::string& Name, TWistaneMap& Map) {
  TcGTM Model;
  try {
    ReadGTMModel(Model, Name, false);
  } catch (const ERunError& E) {
    // The dense reader refuses a multinomial model for what it lacks; say what it is.
    TRGtmOptions O;
    // The options are read alone to tell whether the model is multinomial; if that read fails too,
    // the first error is raised unchanged.
    bool Multinomial = false;
    try {
      TGTMXML().ReadGTMModel(O, Name);
      Multinomial = O.GTMType() == MULTINOMIAL;
    } catch (const ERunError&) {
    }
    if (Multinomial)
      RaiseError("ERROR: the model file " + Quoted(Name) +
                 " holds a multinomial model; the viewer shows classical models only.\n" + E.what());
    throw;
  }
  Map.K = Model.K();
  Map.M = Model.M();
  Map.D = Model.D();
  Map.Sigma = Model.Sigma();
  const int K = Map.K, M = Map.M;

  const TMatrix& MatM = Model.MatM();
  // M = 0 needs no rows; otherwise MatM needs M rows and two columns.
  if (M < 0 || Ub1(MatM) < M || (M > 0 && Ub2(MatM) < 2))
    RaiseError("ERROR: the model file " + Quoted(Name) + " holds fewer latent traits than its " + std::to_string(M) +
               " RBF centres");
  Map.Traits.Reserve(M);
  for (int i = 1; i <= M; ++i) Map.Traits.Add(MatM[static_cast<size_t>(i)][1], MatM[static_cast<size_t>(i)][2]);

  const TMatrix& MatX = Model.MatX();
  if (K < 1 || Ub1(MatX) < K || Ub2(MatX) < 2)
    RaiseError("ERROR: the model file " + Quoted(Name) + " holds fewer latent samples than its " + std::to_string(K) +
               " nodes");
  DimMatrix(Map.MatX, K, 2);
  if (Ub1(Map.MatX) < K)
    RaiseError("ERROR: the map has more nodes (" + std::to_string(K) + ") than the viewer can hold");
  Map.FR = 1.0 / std::sqrt(static_cast<double>(K));
  Map.Samples.Reserve(K);
  for (int k = 1; k <= K; ++k) {
    const auto Row = static_cast<size_t>(k);
    Map.MatX[Row][1] = MatX[Row][1];
    Map.MatX[Row][2] = MatX[Row][2];
    Map.Samples.Add(Map.MatX[Row][1], Map.MatX[Row][2], Map.FR);
  }
}

// What one part of a block of responsibility lines gave: its pairs in file order, or the
// first failure.
struct TRPart {
  std::vector<std::pair<int, double>> Pairs;
  int FailLine = -1;  // from 0
  // Set when the failure is a node outside 1..K; Failure then stays empty.
  bool NoNode = false;
  std::string Failure;
};

constexpr int LinesPerPart = 64;

// One responsibility line into Row (K + 1 zeros) and Part's pairs; false with Part's
// failure set.
bool ParseRLine(std::string_view Line, int K, TVector& Row, TRPart& Part) {
  // Checks colon, node number, value, then the node range, so 0:x reports x as no number. A node
  // named twice keeps its later value in Row, while Pairs holds both.
  const auto Take = [&](std::string_view Tok) {
    const size_t Colon = Tok.find(':');
    if (Colon == std::string_view::npos) {
      Part.Failure = Quoted(Tok) + " is not a node:value pair";
      return false;
    }
    long long N = 0;
    double V = 0.0;
    if (!WistaneStrToInt(Tok.substr(0, Colon), N)) {
      Part.Failure = Quoted(Tok.substr(0, Colon)) + " is not a node number";
      return false;
    }
    if (!WistaneStrToFloat(Tok.substr(Colon + 1), V)) {
      Part.Failure = Quoted(Tok.substr(Colon + 1)) + " is not a number";
      return false;
    }
    if (N < 1 || N > K) {
      Part.NoNode = true;
      return false;
    }
    Row[static_cast<size_t>(N)] = V;
    Part.Pairs.emplace_back(static_cast<int>(N), V);
    return true;
  };
  // Only a line with a quote pays for the general splitter's strings; either way the first token
  // is the label and is skipped.
  if (Line.find('"') != std::string_view::npos) {
    // Quoted tokens: the general splitter.
    const std::vector<std::string> Tokens = SplitDelimited(Line);
    for (size_t t = 1; t < Tokens.size(); ++t)
      if (!Take(Tokens[t])) return false;
    return true;
  }
  size_t i = 0;
  const size_t N = Line.size();
  bool Label = true;
  while (i < N) {
    while (i < N && IsSep(Line[i])) ++i;
    if (i >= N) break;
    const size_t From = i;
    while (i < N && !IsSep(Line[i])) ++i;
    if (Label) {
      Label = false;
      continue;
    }
    if (!Take(Line.substr(From, i - From))) return false;
  }
  return true;
}

// Fills VResponsibility rows 1..L from the L lines, row 0 staying zeros, and sums each node's
// values into a density. Needs K and MatX from the model. Samples is rebuilt from the densities
// scaled to 0..1.
void ReadResponsibilities(const std::string& Name, TWistaneMap& Map) {
  const int K = Map.K;
  Map.FR = 1.0 / std::sqrt(static_cast<double>(K));
  TVector VDensity;
  DimVector(VDensity, K);
  TMatrix& Resp = Map.VResponsibility;
  Resp.clear();
  Resp.emplace_back(static_cast<size_t>(K) + 1, 0.0);

  TBlockLines Reader(Name);
  std::vector<std::string_view> Lines;
  std::vector<TRPart> Parts;
  int L = 0;  // lines read so far
  FPClear();
  while (Reader.Next(Lines)) {
    const int N = static_cast<int>(Lines.size());
    if (N == 0) continue;
    if (static_cast<long long>(L) + N > MaxSize)
      RaiseError("ERROR: the responsibility file " + Quoted(Name) + " has more than " + std::to_string(MaxSize) +
                 " lines, the most records a map can hold");
    // All rows of the block exist before the parallel pass, so no thread grows the matrix and each
    // writes only its own rows.
    Resp.resize(static_cast<size_t>(L + N) + 1);
    const int NParts = (N + LinesPerPart - 1) / LinesPerPart;
    Parts.assign(static_cast<size_t>(NParts), TRPart());
    long Bytes = 0;
    for (std::string_view S : Lines) Bytes += static_cast<long>(S.size());
    // Each line's row is zeroed and filled by the thread that parses it.
    const long Work = Bytes + static_cast<long>(N) * (K + 1) / 4;
    ParallelFor(0, NParts - 1, Work, [&](int p) {
      TRPart& Part = Parts[static_cast<size_t>(p)];
      const int To = std::min(N, (p + 1) * LinesPerPart);
      for (int j = p * LinesPerPart; j < To; ++j) {
        TVector& Row = Resp[static_cast<size_t>(L + j) + 1];
        Row.assign(static_cast<size_t>(K) + 1, 0.0);
        if (!ParseRLine(Lines[static_cast<size_t>(j)], K, Row, Part)) {
          Part.FailLine = L + j;
          return;
        }
      }
    });
    // The densities add up in file order, as one pass over the lines would.
    for (const TRPart& Part : Parts) {
      for (const auto& [Node, V] : Part.Pairs) VDensity[static_cast<size_t>(Node)] += V;
      // Parts are merged in order, so the failure raised is the one on the earliest line.
      if (Part.FailLine < 0) continue;
      if (Part.NoNode) FatalError(SNonExistingNodes);
      RaiseError("ERROR: responsibility file " + Quoted(Name) + ", line " + std::to_string(Part.FailLine + 1) +
                 ": " + Part.Failure);
    }
    L += N;
    Phase("reading responsibilities " + GroupedCount(L));
  }
  FPCheck();  // an overflowing density sum

  // Min-max scaling: densities 2, 5 and 8 become 0, 0.5 and 1. Equal densities, K = 1 among them,
  // raise.
  double DMin = VDensity[1], DMax = VDensity[1];
  for (int k = 1; k <= K; ++k) {
    DMin = std::min(DMin, VDensity[static_cast<size_t>(k)]);
    DMax = std::max(DMax, VDensity[static_cast<size_t>(k)]);
  }
  if (!(DMax > DMin))
    RaiseError("ERROR: all nodes have the same density in the responsibility file " + Quoted(Name) +
               ": the densities cannot be normalised (" + SInvalidOp + ")");
  for (int k = 1; k <= K; ++k) {
    double& Dk = VDensity[static_cast<size_t>(k)];
    Dk = (Dk - DMin) / (DMax - DMin);
  }
  FPCheck();
  Map.Samples.Clear();
  Map.Samples.Reserve(2 * K);
  // Bubble k - 1 is node k with radius FR times its density plus 0.003, which for FR = 0.05 and
  // density 0.5 is 0.028; bubble K + k - 1 is a 0.003 marker on the same node.
  for (int k = 1; k <= K; ++k)
    Map.Samples.Add(Map.MatX[static_cast<size_t>(k)][1], Map.MatX[static_cast<size_t>(k)][2],
                    Map.FR * VDensity[static_cast<size_t>(k)] + 0.003);
  for (int k = 1; k <= K; ++k)
    Map.Samples.Add(Map.MatX[static_cast<size_t>(k)][1], Map.MatX[static_cast<size_t>(k)][2], 0.003);
}

void ReadProjections(const std::string& Name, int TBSizePosition, TWistaneMap& Map) {
  const double Radius = TBSizePosition * (0.1 * Map.FR);
  TBlockLines Reader(Name);
  std::vector<std::string_view> Lines;
  // Every line from the second on is read as a point; the last one is the block's title
  // line and is dropped at the end, also when it is no point.
  int Line = 0;
  int FailLine = -1;
  std::string Failure;
  std::vector<TChartPoint> Points;
  while (Reader.Next(Lines)) {
    for (std::string_view S : Lines) {
      const int I = Line++;
      // After a failure, lines are only counted: the total tells whether the failure was on the
      // dropped last line.
      if (I == 0 || FailLine >= 0) continue;
      const auto Fail = [&](const std::string& What) {
        FailLine = I;
        Failure = What;
      };
      std::string_view T[2];
      int Found = 0;
      size_t i = 0;
      if (S.find('"') != std::string_view::npos) {
        const std::vector<std::string> Tokens = SplitDelimited(S);
        if (Tokens.size() < 2) {
          Fail("fewer than two values");
          continue;
        }
        double X = 0.0, Y = 0.0;
        if (!WistaneStrToFloat(Tokens[0], X)) {
          Fail(Quoted(Tokens[0]) + " is not a number");
          continue;
        }
        if (!WistaneStrToFloat(Tokens[1], Y)) {
          Fail(Quoted(Tokens[1]) + " is not a number");
          continue;
        }
        Points.push_back({X, Y, Radius, clBlack});
        continue;
      }
      while (Found < 2 && i < S.size()) {
        while (i < S.size() && IsSep(S[i])) ++i;
        if (i >= S.size()) break;
        const size_t From = i;
        while (i < S.size() && !IsSep(S[i])) ++i;
        T[Found++] = S.substr(From, i - From);
      }
      if (Found < 2) {
        Fail("fewer than two values");
        continue;
      }
      double X = 0.0, Y = 0.0;
      if (!WistaneStrToFloat(T[0], X)) {
        Fail(Quoted(T[0]) + " is not a number");
        continue;
      }
      if (!WistaneStrToFloat(T[1], Y)) {
        Fail(Quoted(T[1]) + " is not a number");
        continue;
      }
      Points.push_back({X, Y, Radius, clBlack});
    }
  }
  const int P = Line;
  // Points holds every line read before a failure, so its first P - 2 entries exist whenever
  // nothing is raised.
  if (FailLine >= 1 && FailLine <= P - 2)
    RaiseError("ERROR: projection file " + Quoted(Name) + ", line " + std::to_string(FailLine + 1) + ": " + Failure);
  // Lines 1 .. P - 2 are the points (the failure, if any, was on the last line).
  const int Count = std::max(0, P - 2);
  Map.Mols.Reserve(Count);
  for (int i = 0; i < Count; ++i) {
    const TChartPoint& Q = Points[static_cast<size_t>(i)];
    Map.Mols.Add(Q.X, Q.Y, Q.Radius, Q.Color);
  }
}

// MolIndex starts at 0 and gains the line after each $$$$, so record n spans lines MolIndex[n] to
// MolIndex[n + 1] - 1. Each field name is kept once, in order of first appearance.
void ReadStructures(const std::string& Name, TWistaneMap& Map) {
  Map.SDF.LoadFromFile(Name);
  Phase("reading structures");
  Map.MolIndex.assign(1, 0);
  std::unordered_set<std::string> Seen;
  const int NL = Map.SDF.Count();
  for (int i = 0; i < NL; ++i) {
    const std::string_view S = Map.SDF[i];
    if (S == "$$$$") Map.MolIndex.push_back(i + 1);
    if (!S.empty() && S[0] == '>') {
      std::string F = SDFieldName(S);
      if (Seen.insert(F).second) Map.FieldNames.push_back(std::move(F));
    }
  }
}

}  // namespace

// Missing or unnamed files are skipped. The responsibilities need the model's K and node positions
// and are skipped without it. FR starts at 0.01 so that projections without a model still get a
// radius. A failure raises with the map filled up to that point.
void LoadWistaneMap(const TMapFiles& Files, int TBSizePosition, TWistaneMap& Map) {
  Map.HaveXML = FileExists(Files.XML);
  Map.HavePrj = FileExists(Files.Prj);
  Map.HaveR = FileExists(Files.R);
  Map.HaveSDF = FileExists(Files.SDF);
  Map.FR = 0.01;
  if (Map.HaveXML) {
    Phase("reading the model");
    ReadModel(Files.XML, Map);
  }
  if (Map.HaveR && Map.HaveXML) ReadResponsibilities(Files.R, Map);
  if (Map.HavePrj) {
    Phase("reading projections");
    ReadProjections(Files.Prj, TBSizePosition, Map);
  }
  if (Map.HaveSDF) {
    Phase("reading structures");
    ReadStructures(Files.SDF, Map);
  }
}
