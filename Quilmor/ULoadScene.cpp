/*
 * Reads the data and manifold coordinate files and the model file's latent samples, and reports
 * each problem with the file, its line and, for a number, its column. It then fills the scene's
 * two point sets and its wire-frame. ReadCoordFile picks the rows through FindLastBlock, splits
 * each row with SplitCommaText and parses its numbers with ReadCoordNumber, growing one TRange
 * shared by both files. LoadScene scales every row by that range, finds each latent sample's six
 * nearest through AllNeighbours6, turns them into triangle fans, and assigns to the targets only
 * at the very end. Row and sample numbers start at 1, and element 0 is kept as a placeholder.
 */
#include "Quilmor/ULoadScene.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "Platform/PlatformErrors.h"
#include "Platform/StringList.h"

namespace {

const char* const STagOpen = "<LatentSamples>";
const char* const STagClose = "</LatentSamples>";
const char* const SOpenHead = "*.*.*.*.*/ ";
const char* const SOpenTail = " \\*.*.*.*.*";
const char* const SCloseHead = ".*.*.*.*.\\ ";
const char* const SCloseTail = " /.*.*.*.*.";

std::string Quoted(const std::string& S) { return "\"" + S + "\""; }

// For example, Count(1, "row", "rows") gives "1 row" and Count(3, "row", "rows") gives "3 rows".
std::string Count(long long N, const char* One, const char* Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

std::string Place(const char* Kind, const std::string& File, long long Line, long long Column) {
  std::string S = std::string(Kind) + " " + Quoted(File);
  if (Line > 0) S += ", line " + std::to_string(Line);
  if (Column > 0) S += ", column " + std::to_string(Column);
  return S;
}

// Marked noreturn so that callers such as NumberAt may end on a Fail call without a return
// statement.
[[noreturn]] void Fail(const char* Kind, const std::string& File, long long Line, const std::string& What,
                       long long Column = 0) {
  RaiseError(Place(Kind, File, Line, Column) + ": " + What);
}

// Compares the span P..End with Word, folding only ASCII capitals; Word must be lower case, so
// "NaN" and "INF" match "nan" and "inf".
bool EqualNoCase(const char* P, const char* End, const char* Word) {
  const std::size_t N = std::strlen(Word);
  if (static_cast<std::size_t>(End - P) != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    char C = P[i];
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    if (C != Word[i]) return false;
  }
  return true;
}

// True when L starts with Head and ends with Tail and the two do not overlap; the text between
// them, possibly empty, goes to Title when one is given.
bool Framed(const std::string& L, const char* Head, const char* Tail, std::string* Title) {
  const std::size_t H = std::strlen(Head), T = std::strlen(Tail);
  if (L.size() < H + T || L.compare(0, H, Head) != 0 || L.compare(L.size() - T, T, Tail) != 0) return false;
  if (Title) *Title = L.substr(H, L.size() - H - T);
  return true;
}

// A line is blank when every character has a code of 32 or less, the same test SplitCommaText
// uses, so an empty line is blank too.
bool BlankLine(const std::string& L) {
  for (const char C : L)
    if (static_cast<unsigned char>(C) > 32) return false;
  return true;
}

// The number token K of Line (from Offset on, split into Tuple) as a value, or the failure
// with its place: the column of the token is found again only then.
double NumberAt(const std::string& Line, std::size_t Offset, const std::vector<std::string>& Tuple, std::size_t K,
                const char* Kind, const std::string& File, long long LineNo) {
  double V = 0.0;
  const std::string& T = Tuple[K];
  const ENumberText R = ReadCoordNumber(T, V);
  if (R == ENumberText::ntNumber) return V;
  // The line is split again, with starts, only on failure. The same splitter on the same text
  // gives the same tokens, so Starts[K] is token K's position. With Offset 2 on "a>1, x" and K 1,
  // Starts is {0, 3} and the column is 2 + 3 + 1 = 6.
  std::vector<std::string> Again;
  std::vector<std::size_t> Starts;
  SplitCommaText(Offset == 0 ? Line : Line.substr(Offset), Again, &Starts);
  const long long Column = static_cast<long long>(Offset + Starts[K]) + 1;
  // Fail never returns, so the last call covers the one result left, ntInvalid.
  if (R == ENumberText::ntNotFinite) Fail(Kind, File, LineNo, Quoted(T) + " is not a finite number", Column);
  if (R == ENumberText::ntOutOfRange) Fail(Kind, File, LineNo, Quoted(T) + " is beyond the range of a double", Column);
  Fail(Kind, File, LineNo, Quoted(T) + " is an invalid float", Column);
}

struct TXYZ {
  double X = 0.0, Y = 0.0, Z = 0.0;
};

// The bounding box of the rows read so far, over both coordinate files; Start must see the first
// point before Extend, so the zero defaults never enter the box.
struct TRange {
  double Min[3] = {0.0, 0.0, 0.0};
  double Max[3] = {0.0, 0.0, 0.0};

  void Start(const TXYZ& P) {
    const double V[3] = {P.X, P.Y, P.Z};
    for (int a = 0; a < 3; ++a) Min[a] = Max[a] = V[a];
  }
  void Extend(const TXYZ& P) {
    const double V[3] = {P.X, P.Y, P.Z};
    for (int a = 0; a < 3; ++a) {
      if (V[a] < Min[a]) Min[a] = V[a];
      if (V[a] > Max[a]) Max[a] = V[a];
    }
  }
};

// The rows of a coordinate file: those of its last block (lines Begin..End-1, from 0).
struct TRows {
  int Begin = 0, End = 0;
  TBlockChoice Choice;
};

// A file whose first line opens a titled block is read as blocks, one after another, each
// closed by the title it was opened with; blank lines may stand between them. Any other
// file is one block whose first and last lines are its titles, whatever they say.
TRows FindLastBlock(const TStringList& L, const char* Kind, const std::string& File) {
  const int N = L.Count();
  TRows R;
  if (N == 0 || !IsOpeningTitle(L[0])) {
    R.Begin = 1;
    R.End = N - 1;
    R.Choice = {1, 1, 1, N};
    return R;
  }
  // Open is the index of the block now open (-1 for none), Blocks counts closed blocks and
  // LastClose is where the last one closed; each closed block overwrites R, so the last block is
  // what remains.
  int Open = -1, Blocks = 0, LastClose = -1;
  std::string Title, T;
  for (int l = 0; l < N; ++l) {
    if (IsOpeningTitle(L[l], &T)) {
      if (Open >= 0)
        Fail(Kind, File, l + 1,
             "a new block opens while block " + std::to_string(Blocks + 1) + ", opened at line " +
                 std::to_string(Open + 1) + ", is not closed");
      Open = l;
      Title = T;
    } else if (IsClosingTitle(L[l], &T)) {
      if (Open < 0) Fail(Kind, File, l + 1, "this title line closes no block");
      if (T != Title)
        Fail(Kind, File, l + 1,
             "block " + std::to_string(Blocks + 1) + " opened at line " + std::to_string(Open + 1) + " as " +
                 Quoted(Title) + " closes as " + Quoted(T));
      ++Blocks;
      R.Begin = Open + 1;
      R.End = l;
      R.Choice.FirstLine = Open + 1;
      R.Choice.LastLine = l + 1;
      LastClose = l;
      Open = -1;
    } else if (Open < 0 && !BlankLine(L[l])) {
      Fail(Kind, File, l + 1,
           "this line stands outside the blocks (block " + std::to_string(Blocks) + " closed at line " +
               std::to_string(LastClose + 1) + ")");
    }
  }
  if (Open >= 0)
    Fail(Kind, File, Open + 1,
         "block " + std::to_string(Blocks + 1) + " opened here is not closed (the file ends at line " +
             std::to_string(N) + ")");
  // Block equals Blocks: the choice is the last block of the file.
  R.Choice.Block = R.Choice.Blocks = Blocks;
  return R;
}

// Rows 1..n of a coordinate file's last block; Rows[0] stays (0, 0, 0).
TBlockChoice ReadCoordFile(const std::string& File, const char* Kind, bool StartsRange, std::vector<TXYZ>& Rows,
                           TRange& Range) {
  TStringList sData;
  sData.LoadFromFile(File);
  const TRows B = FindLastBlock(sData, Kind, File);
  // N is negative for an untitled file of fewer than two lines.
  const int N = B.End - B.Begin;
  // Only the data file must hold a row; an empty manifold gives zero rows here, and the sample
  // count is compared with it later.
  if (StartsRange && N < 1) {
    if (B.Choice.Blocks == 1)
      Fail(Kind, File, sData.Count() >= 2 ? 2 : 0,
           "no data row: the file has " + Count(sData.Count(), "line", "lines") +
               ", and its first and last lines are title lines");
    Fail(Kind, File, B.Choice.FirstLine,
         "no data row: block " + std::to_string(B.Choice.Block) + " of " + std::to_string(B.Choice.Blocks) +
             " holds only its title lines");
  }
  const int Count3 = N > 0 ? N : 0;
  // Rows[0] stays zero: LoadScene scales it into mesh corner 0, which the empty neighbour slots
  // point at.
  Rows.assign(static_cast<std::size_t>(Count3) + 1, TXYZ{});
  std::vector<std::string> Tuple;
  for (int i = 1; i <= Count3; ++i) {
    const int LineIdx = B.Begin + i - 1;
    const std::string& Line = sData[LineIdx];
    SplitCommaText(Line, Tuple);
    // At least three tokens are needed; any token past the third is not read.
    if (Tuple.size() < 3)
      Fail(Kind, File, LineIdx + 1,
           "the row holds " + ::Count(static_cast<long long>(Tuple.size()), "number", "numbers") +
               ", three are needed");
    double V[3];
    for (std::size_t k = 0; k < 3; ++k) V[k] = NumberAt(Line, 0, Tuple, k, Kind, File, LineIdx + 1);
    const TXYZ P{V[0], V[1], V[2]};
    // Only the first data row seeds the range; the manifold rows (StartsRange false) only extend
    // the range the data file began.
    if (StartsRange && i == 1) Range.Start(P);
    Range.Extend(P);
    Rows[static_cast<std::size_t>(i)] = P;
  }
  return B.Choice;
}

double ScaleAxis(double V, double Min, double Max) {
  const double Width = Max - Min;
  // All points on one coordinate of this axis: they sit in the middle.
  if (Width == 0.0) return 0.0;
  // With Min -2 and Max 6, V 2 gives 4 * 2 / 8 - 1 = 0, and V 6 gives 1.
  return (V - Min) * 2.0 / Width - 1.0;
}

TVec3f Scaled(const TXYZ& P, const TRange& R) {
  return {static_cast<float>(ScaleAxis(P.X, R.Min[0], R.Max[0])),
          static_cast<float>(ScaleAxis(P.Y, R.Min[1], R.Max[1])),
          static_cast<float>(ScaleAxis(P.Z, R.Min[2], R.Max[2]))};
}

// The shortest text to_chars gives for V, which reads back as the same double, used in the range
// error.
std::string Shortest(double V) {
  char Buf[32];
  const auto R = std::to_chars(Buf, Buf + sizeof Buf, V);
  return std::string(Buf, R.ptr);
}

}  // namespace

void SplitCommaText(const std::string& S, std::vector<std::string>& Tokens, std::vector<std::size_t>* Starts) {
  Tokens.clear();
  if (Starts) Starts->clear();
  const std::size_t N = S.size();
  std::size_t i = 0;
  const auto Blank = [&](std::size_t k) { return static_cast<unsigned char>(S[k]) <= 32; };
  const auto Push = [&](std::string T, std::size_t At) {
    Tokens.push_back(std::move(T));
    if (Starts) Starts->push_back(At);
  };
  while (i < N && Blank(i)) ++i;
  if (i >= N) return;
  // Each pass reads one token from i, which points at a non-blank. For example "1, 2,,3" gives
  // "1", "2", "" and "3", starting at 0, 3, 5 and 6.
  for (;;) {
    std::string T;
    const std::size_t At = i;
    // A quoted token runs to its closing quote, and "" inside it is read as one quote; a quote
    // that is never closed takes the rest of the line.
    if (S[i] == '"') {
      ++i;
      while (i < N) {
        if (S[i] == '"') {
          if (i + 1 < N && S[i + 1] == '"') {
            T += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        T += S[i++];
      }
    } else {
      while (i < N && S[i] != ',' && !Blank(i)) ++i;
      // An unquoted token ends at a comma or a blank; if a comma stands right here, the token is
      // empty.
      T.assign(S, At, i - At);
    }
    Push(std::move(T), At);
    while (i < N && Blank(i)) ++i;
    if (i >= N) return;
    // Without a comma the next token starts here, so blanks alone also separate tokens: "1 2"
    // gives two.
    if (S[i] == ',') {
      ++i;
      while (i < N && Blank(i)) ++i;
      if (i >= N) {
        Push({}, N);  // a last comma ends with an empty token
        return;
      }
    }
  }
}

ENumberText ReadCoordNumber(const std::string& S, double& Value) {
  const char* P = S.data();
  const char* End = P + S.size();
  bool Negative = false;
  // The sign is taken off here and put back at the end, because from_chars does not accept a
  // leading '+'.
  if (P < End && (*P == '+' || *P == '-')) Negative = *P++ == '-';
  if (P == End) return ENumberText::ntInvalid;
  // The whole rest of the text must be "nan" or "inf"; "infinity" fails the digit check below and
  // is invalid.
  if (EqualNoCase(P, End, "nan") || EqualNoCase(P, End, "inf")) return ENumberText::ntNotFinite;
  // Only the plain decimal form: from_chars would also take "infinity" or hex digits.
  const char* Q = P;
  std::size_t Digits = 0;
  while (Q < End && *Q >= '0' && *Q <= '9') ++Q, ++Digits;
  if (Q < End && *Q == '.') {
    ++Q;
    while (Q < End && *Q >= '0' && *Q <= '9') ++Q, ++Digits;
  }
  // A lone "." or a sign with no digits is invalid.
  if (Digits == 0) return ENumberText::ntInvalid;
  if (Q < End && (*Q == 'e' || *Q == 'E')) {
    ++Q;
    if (Q < End && (*Q == '+' || *Q == '-')) ++Q;
    // An exponent needs at least one digit after its optional sign, so "1e" and "1e+" are invalid.
    if (Q == End || *Q < '0' || *Q > '9') return ENumberText::ntInvalid;
    while (Q < End && *Q >= '0' && *Q <= '9') ++Q;
  }
  if (Q != End) return ENumberText::ntInvalid;
  double X = 0.0;
  const auto R = std::from_chars(P, End, X, std::chars_format::general);
  // Both 1e999 and 1e-999 end here; Value is left unchanged on every failure.
  if (R.ec == std::errc::result_out_of_range) return ENumberText::ntOutOfRange;
  if (R.ec != std::errc() || R.ptr != End) return ENumberText::ntInvalid;
  Value = Negative ? -X : X;
  return ENumberText::ntNumber;
}

bool IsOpeningTitle(const std::string& Line, std::string* Title) { return Framed(Line, SOpenHead, SOpenTail, Title); }

bool IsClosingTitle(const std::string& Line, std::string* Title) {
  return Framed(Line, SCloseHead, SCloseTail, Title);
}

TNeighbours6 Neighbours6(const std::vector<TLatentXY>& XY, int I) {
  TNeighbours6 T;
  const int nSple = static_cast<int>(XY.size()) - 1;
  const TLatentXY& A = XY[static_cast<std::size_t>(I)];
  // Scans every other sample in ascending number. Every slot starts at 4.0, so a sample farther
  // than 4.0 never gets in, one at exactly 4.0 does, and a NaN distance never does.
  for (int j = 1; j <= nSple; ++j) {
    if (j == I) continue;
    const TLatentXY& B = XY[static_cast<std::size_t>(j)];
    const double DX = A.X - B.X, DY = A.Y - B.Y;
    const double D = DX * DX + DY * DY;
    // The first slot whose distance is not smaller takes j; the later ones move down.
    int s = 0;
    while (s < 6 && !(T.D[s] >= D)) ++s;
    if (s == 6) continue;
    // Example: with D {1, 2, 4, 4, 4, 4}, a new distance 2 stops at slot 1, ahead of the earlier
    // 2. Because numbers arrive in ascending order, a tie puts the higher number first.
    for (int k = 5; k > s; --k) {
      T.D[k] = T.D[k - 1];
      T.ID[k] = T.ID[k - 1];
    }
    T.D[s] = D;
    T.ID[s] = j;
  }
  return T;
}

namespace {

// Puts sample J at squared distance D into the table when it is among the six nearest:
// nearer first, of two at the same distance the higher number first, nothing beyond 4.0
// (the empty slots' distance). This is the order the scan of Neighbours6 leaves.
void Offer(TNeighbours6& T, double D, int J) {
  // The grid visits samples in cell order, not by number, so the tie rule on J is written out here
  // to give the same slots as Neighbours6.
  int s = 0;
  while (s < 6 && !(D < T.D[s] || (D == T.D[s] && J > T.ID[s]))) ++s;
  if (s == 6) return;
  for (int k = 5; k > s; --k) {
    T.D[k] = T.D[k - 1];
    T.ID[k] = T.ID[k - 1];
  }
  T.D[s] = D;
  T.ID[s] = J;
}

}  // namespace

std::vector<TNeighbours6> AllNeighbours6(const std::vector<TLatentXY>& XY) {
  const int N = static_cast<int>(XY.size()) - 1;
  std::vector<TNeighbours6> All(static_cast<std::size_t>(std::max(N, 0)) + 1);
  if (N < 1) return All;
  // The bounding box of the samples, and whether all their coordinates are finite.
  double MinX = XY[1].X, MaxX = XY[1].X, MinY = XY[1].Y, MaxY = XY[1].Y;
  bool Finite = true;
  for (int j = 1; j <= N; ++j) {
    const TLatentXY& P = XY[static_cast<std::size_t>(j)];
    Finite = Finite && std::isfinite(P.X) && std::isfinite(P.Y);
    MinX = std::min(MinX, P.X);
    MaxX = std::max(MaxX, P.X);
    MinY = std::min(MinY, P.Y);
    MaxY = std::max(MaxY, P.Y);
  }
  // Cells of about two samples each; a plane the grid cannot cover gets the plain scan.
  const double W = MaxX - MinX, H = MaxY - MinY;
  const double Side = std::max(W, H);
  // Example: 100 samples over a 10 by 10 square give Cell sqrt(2 * 10 * 10 / 100), about 1.41, and
  // an 8 by 8 grid. The Side / N floor keeps a flat set (H 0) from getting a zero cell. Side /
  // 1000 and the clamp to 1024 cap the cells per axis. Samples all on one point give Cell 1 and a
  // single cell.
  const double Cell =
      Side > 0.0 ? std::max(std::sqrt(2.0 * std::max(W, Side / N) * std::max(H, Side / N) / N), Side / 1000.0) : 1.0;
  // Non-finite input would break the cell arithmetic, so each sample falls back to Neighbours6,
  // which gives the same slots.
  if (!Finite || !std::isfinite(Side) || !(Cell > 0.0) || !std::isfinite(Cell)) {
    for (int i = 1; i <= N; ++i) All[static_cast<std::size_t>(i)] = Neighbours6(XY, i);
    return All;
  }
  const int NX = std::max(1, std::min(1024, static_cast<int>(W / Cell) + 1));
  const int NY = std::max(1, std::min(1024, static_cast<int>(H / Cell) + 1));
  const auto CellOf = [&](double V, double Min, int Count) {
    return std::clamp(static_cast<int>((V - Min) / Cell), 0, Count - 1);
  };
  // The samples by cell, in ascending number within each.
  std::vector<int> First(static_cast<std::size_t>(NX * NY) + 1, 0), Members(static_cast<std::size_t>(N));
  std::vector<int> CellIdx(static_cast<std::size_t>(N) + 1);
  for (int j = 1; j <= N; ++j) {
    const TLatentXY& P = XY[static_cast<std::size_t>(j)];
    CellIdx[static_cast<std::size_t>(j)] = CellOf(P.Y, MinY, NY) * NX + CellOf(P.X, MinX, NX);
    ++First[static_cast<std::size_t>(CellIdx[static_cast<std::size_t>(j)]) + 1];
  }
  // The counts went into the slot after each cell, so after these prefix sums First[c] is where
  // cell c begins in Members and First[c + 1] is where it ends.
  for (std::size_t c = 1; c < First.size(); ++c) First[c] += First[c - 1];
  {
    std::vector<int> Fill(First.begin(), First.end() - 1);
    // Fill hands out places in ascending sample number, so each cell's members stay in that order.
    for (int j = 1; j <= N; ++j) Members[static_cast<std::size_t>(Fill[static_cast<std::size_t>(CellIdx[static_cast<std::size_t>(j)])]++)] = j;
  }
  for (int i = 1; i <= N; ++i) {
    TNeighbours6& T = All[static_cast<std::size_t>(i)];
    const TLatentXY& A = XY[static_cast<std::size_t>(i)];
    const int CX = CellOf(A.X, MinX, NX), CY = CellOf(A.Y, MinY, NY);
    for (int R = 0;; ++R) {
      // Ring R: the cells R steps away (in the larger of the two directions).
      for (int y = CY - R; y <= CY + R; ++y) {
        if (y < 0 || y >= NY) continue;
        const bool Edge = y == CY - R || y == CY + R;
        // On the top and bottom rows of the ring every cell is visited; on the rows between, only
        // the two ends, 2R apart. With R 0 the step would be 0, hence the break after the single
        // cell.
        for (int x = CX - R; x <= CX + R; x += Edge ? 1 : 2 * R) {
          if (x >= 0 && x < NX) {
            const int C = y * NX + x;
            for (int m = First[static_cast<std::size_t>(C)]; m < First[static_cast<std::size_t>(C) + 1]; ++m) {
              const int j = Members[static_cast<std::size_t>(m)];
              if (j == i) continue;
              const TLatentXY& B = XY[static_cast<std::size_t>(j)];
              const double DX = A.X - B.X, DY = A.Y - B.Y;
              Offer(T, DX * DX + DY * DY, j);
            }
          }
          if (R == 0) break;
        }
      }
      // A sample not yet seen lies at least R cells away, less a cell for the rounding of
      // its cell: when that is beyond the sixth slot (or 4.0), none of them takes a slot.
      const double Gap = static_cast<double>(std::max(R - 1, 0)) * Cell * (1.0 - 1e-9);
      if (Gap * Gap > T.D[5]) break;
      // The ring now covers the whole grid, so there is nothing left to visit.
      if (CX - R <= 0 && CY - R <= 0 && CX + R >= NX - 1 && CY + R >= NY - 1) break;
    }
  }
  return All;
}

TSceneLoad LoadScene(const std::string& sTrainF, const std::string& sWPhiF, const std::string& XMLF,
                     TSceneTargets Scene) {
  TSceneLoad Load;
  TRange XYZRg;
  std::vector<TXYZ> XYZ, WXYZ;
  // The data file is read first and starts the range; the manifold rows extend it, so both files
  // scale by one shared box.
  Load.Data = ReadCoordFile(sTrainF, "Data file", true, XYZ, XYZRg);
  Load.Manifold = ReadCoordFile(sWPhiF, "Manifold file", false, WXYZ, XYZRg);
  const int nPts = static_cast<int>(XYZ.size()) - 1;
  const int WnPts = static_cast<int>(WXYZ.size()) - 1;
  static const char* const Axis[3] = {"x", "y", "z"};
  // ScaleAxis doubles V - Min, which can reach twice the width; a width whose double overflows
  // would turn into infinities there.
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite((XYZRg.Max[a] - XYZRg.Min[a]) * 2.0))
      RaiseError("Data file " + Quoted(sTrainF) + " and manifold file " + Quoted(sWPhiF) + ": the " + Axis[a] +
                 " coordinates run from " + Shortest(XYZRg.Min[a]) + " to " + Shortest(XYZRg.Max[a]) +
                 ", too wide a range to scale");

  // The latent samples: from the line of the opening tag to the line before the closing one.
  TStringList sXML;
  sXML.LoadFromFile(XMLF);
  int IdxB = -1, IdxE = -1;
  bool Closed = false;
  // Each line holding the opening tag restarts the span, so the last one before the first closing
  // tag counts; the scan stops at that closing tag.
  for (int l = 0; l < sXML.Count(); ++l) {
    const std::string& L = sXML[l];
    if (L.find(STagOpen) != std::string::npos) IdxB = IdxE = l;
    if (L.find(STagClose) != std::string::npos) {
      if (IdxB < 0)
        Fail("Model file", XMLF, l + 1, Quoted(STagClose) + " comes before any line holding " + Quoted(STagOpen));
      IdxE = l - 1;
      Closed = true;
      break;
    }
  }
  if (!Closed) {
    if (IdxB < 0)
      Fail("Model file", XMLF, sXML.Count(),
           "no line holds " + Quoted(STagOpen) + " or " + Quoted(STagClose) + " (end of the file)");
    Fail("Model file", XMLF, IdxB + 1,
         "the latent samples opened here are not closed by a line holding " + Quoted(STagClose));
  }
  // The opening tag's own line is sample 1, so a tag and a closing tag on consecutive lines give
  // one sample.
  const int nSple = IdxE - IdxB + 1;
  // One manifold row per latent sample: any other count draws a wrong wire-frame. Data and
  // manifold files picked the other way round show here too.
  if (nSple != WnPts) {
    std::string S = "Manifold file " + Quoted(sWPhiF) + " holds " + Count(WnPts, "row", "rows") + " and model file " +
                    Quoted(XMLF) + " " + Count(nSple, "latent sample", "latent samples") +
                    ": the manifold needs one row per latent sample";
    if (nPts == nSple)
      S += "; the data file " + Quoted(sTrainF) + " holds " + Count(nPts, "row", "rows") +
           ", as many as the samples: are the data and manifold files swapped?";
    RaiseError(S);
  }

  std::vector<TLatentXY> XY(static_cast<std::size_t>(nSple) + 1);
  std::vector<std::string> Tuple;
  for (int l = IdxB; l <= IdxE; ++l) {
    const std::string& L = sXML[l];
    const std::size_t Gt = L.find('>');
    // Only the text after the line's first '>' is split, so values on the tag line itself are
    // read. A line that does not give exactly two tokens is skipped, and its sample stays at (0,
    // 0).
    const std::size_t Offset = Gt == std::string::npos ? 0 : Gt + 1;
    SplitCommaText(Offset == 0 ? L : L.substr(Offset), Tuple);
    if (Tuple.size() != 2) continue;
    TLatentXY& S = XY[static_cast<std::size_t>(l - IdxB + 1)];
    S.X = NumberAt(L, Offset, Tuple, 0, "Model file", XMLF, l + 1);
    S.Y = NumberAt(L, Offset, Tuple, 1, "Model file", XMLF, l + 1);
  }
  sXML.Clear();

  std::vector<TVec3f> P;
  P.reserve(static_cast<std::size_t>(nPts));
  for (int i = 1; i <= nPts; ++i) P.push_back(Scaled(XYZ[static_cast<std::size_t>(i)], XYZRg));
  // The manifold rows scaled once: the points, and the corners of the mesh (row 0 too).
  std::vector<TVec3f> WScaled(static_cast<std::size_t>(WnPts) + 1);
  for (int i = 0; i <= WnPts; ++i)
    WScaled[static_cast<std::size_t>(i)] = Scaled(WXYZ[static_cast<std::size_t>(i)], XYZRg);

  // Every node fans six triangles over its consecutive neighbour slots; an empty slot is
  // manifold row 0.
  std::vector<std::uint32_t> Triangles;
  Triangles.reserve(static_cast<std::size_t>(nSple) * 18);
  const std::vector<TNeighbours6> Near = AllNeighbours6(XY);
  // Sample i is manifold row i, so the fan's indices are corners of WScaled. For neighbours {5, 7,
  // 0, 0, 0, 0}, node 3 gets (3, 5, 7), (3, 7, 0), then (3, 0, 0) three times, and (3, 0, 5); the
  // repeated 0 corners give no edge in TMesh::Assign.
  for (int i = 1; i <= nSple; ++i) {
    const TNeighbours6& N = Near[static_cast<std::size_t>(i)];
    for (int J = 0; J < 6; ++J) {
      const int J1 = J == 5 ? 0 : J + 1;
      Triangles.push_back(static_cast<std::uint32_t>(i));
      Triangles.push_back(static_cast<std::uint32_t>(N.ID[J]));
      Triangles.push_back(static_cast<std::uint32_t>(N.ID[J1]));
    }
  }

  // All read: the scene changes now, at once.
  Scene.Pts.SetSize(5.0f);
  Scene.PtsW.SetSize(5.0f);
  // The data points get no colours, which ColorOf reads as white; the manifold nodes get one
  // magenta each.
  Scene.Pts.Assign(std::move(P), {});
  // The nodes skip row 0, while the mesh keeps it as corner 0.
  Scene.PtsW.Assign(std::vector<TVec3f>(WScaled.begin() + 1, WScaled.end()),
                    std::vector<TColour4f>(static_cast<std::size_t>(WnPts), clrMagenta));
  Scene.Mesh.Assign(std::move(WScaled), Triangles);
  return Load;
}
