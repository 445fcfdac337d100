#include "Quilmor/ULoadScene.h"

#include <charconv>
#include <limits>
#include <cstring>
#include <system_error>

#include "Platform/PlatformErrors.h"
#include "Platform/StringList.h"

namespace {

const char* const STagOpen = "<LatentSamples>";
const char* const STagClose = "</LatentSamples>";

std::string Quoted(const std::string& S) { return "\"" + S + "\""; }

[[noreturn]] void Fail(const char* Kind, const std::string& File, long long Line, const std::string& What) {
  std::string S = std::string(Kind) + " " + Quoted(File);
  if (Line > 0) S += ", line " + std::to_string(Line);
  S += ": " + What;
  RaiseError(S);
}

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

struct TXYZ {
  double X = 0.0, Y = 0.0, Z = 0.0;
};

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

// The first three numbers of row line LineIdx (from 0) of File.
TXYZ ReadRow(const TStringList& Lines, int LineIdx, const char* Kind, const std::string& File,
             std::vector<std::string>& Tuple) {
  SplitCommaText(Lines[LineIdx], Tuple);
  double V[3];
  for (int k = 0; k < 3; ++k) {
    if (static_cast<std::size_t>(k) >= Tuple.size())
      Fail(Kind, File, LineIdx + 1,
           "the row holds " + std::to_string(Tuple.size()) + (Tuple.size() == 1 ? " number" : " numbers") +
               ", three are needed");
    if (!CoordStrToFloat(Tuple[static_cast<std::size_t>(k)], V[k]))
      Fail(Kind, File, LineIdx + 1, Quoted(Tuple[static_cast<std::size_t>(k)]) + " is an invalid float");
  }
  return {V[0], V[1], V[2]};
}

// Rows 1..n of a coordinate file: lines 2..n+1, between the two title lines.
int ReadCoordFile(const std::string& File, const char* Kind, bool StartsRange, TStringList& sData,
                  std::vector<TXYZ>& Rows, TRange& Range) {
  sData.Clear();
  sData.LoadFromFile(File);
  const int N = sData.Count() - 2;
  if (StartsRange && N < 1)
    Fail(Kind, File, sData.Count() >= 2 ? 2 : 0,
         "no data row: the file has " + std::to_string(sData.Count()) +
             (sData.Count() == 1 ? " line" : " lines") + ", and its first and last lines are title lines");
  const int Count = N > 0 ? N : 0;
  Rows.assign(static_cast<std::size_t>(Count) + 1, TXYZ{});
  std::vector<std::string> Tuple;
  for (int i = 1; i <= Count; ++i) {
    const TXYZ P = ReadRow(sData, i, Kind, File, Tuple);
    if (StartsRange && i == 1) Range.Start(P);
    Range.Extend(P);
    Rows[static_cast<std::size_t>(i)] = P;
  }
  return Count;
}

double ScaleAxis(double V, double Min, double Max) {
  const double Width = Max - Min;
  // All points on one coordinate of this axis: they sit in the middle.
  if (Width == 0.0) return 0.0;
  return (V - Min) * 2.0 / Width - 1.0;
}

TVec3f Scaled(const TXYZ& P, const TRange& R) {
  return {static_cast<float>(ScaleAxis(P.X, R.Min[0], R.Max[0])),
          static_cast<float>(ScaleAxis(P.Y, R.Min[1], R.Max[1])),
          static_cast<float>(ScaleAxis(P.Z, R.Min[2], R.Max[2]))};
}

}  // namespace

void SplitCommaText(const std::string& S, std::vector<std::string>& Tokens) {
  Tokens.clear();
  const std::size_t N = S.size();
  std::size_t i = 0;
  const auto Blank = [&](std::size_t k) { return static_cast<unsigned char>(S[k]) <= 32; };
  while (i < N && Blank(i)) ++i;
  if (i >= N) return;
  for (;;) {
    std::string T;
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
      const std::size_t B = i;
      while (i < N && S[i] != ',' && !Blank(i)) ++i;
      T.assign(S, B, i - B);
    }
    Tokens.push_back(std::move(T));
    while (i < N && Blank(i)) ++i;
    if (i >= N) return;
    if (S[i] == ',') {
      ++i;
      while (i < N && Blank(i)) ++i;
      if (i >= N) {
        Tokens.emplace_back();  // a last comma ends with an empty token
        return;
      }
    }
  }
}

bool CoordStrToFloat(const std::string& S, double& Value) {
  const char* P = S.data();
  const char* End = P + S.size();
  bool Negative = false;
  if (P < End && (*P == '+' || *P == '-')) Negative = *P++ == '-';
  if (P == End) return false;
  if (EqualNoCase(P, End, "nan")) {
    Value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (EqualNoCase(P, End, "inf")) {
    Value = Negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  // Only the plain decimal form: from_chars would also take "infinity" or hex digits.
  const char* Q = P;
  std::size_t Digits = 0;
  while (Q < End && *Q >= '0' && *Q <= '9') ++Q, ++Digits;
  if (Q < End && *Q == '.') {
    ++Q;
    while (Q < End && *Q >= '0' && *Q <= '9') ++Q, ++Digits;
  }
  if (Digits == 0) return false;
  if (Q < End && (*Q == 'e' || *Q == 'E')) {
    ++Q;
    if (Q < End && (*Q == '+' || *Q == '-')) ++Q;
    if (Q == End || *Q < '0' || *Q > '9') return false;
    while (Q < End && *Q >= '0' && *Q <= '9') ++Q;
  }
  if (Q != End) return false;
  double X = 0.0;
  const auto R = std::from_chars(P, End, X, std::chars_format::general);
  if (R.ptr != End) return false;
  if (R.ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: infinity, or zero for a tiny value.
    const char* E = P;
    while (E < End && *E != 'e' && *E != 'E') ++E;
    const bool Tiny = E < End && E + 1 < End && E[1] == '-';
    X = Tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (R.ec != std::errc()) {
    return false;
  }
  Value = Negative ? -X : X;
  return true;
}

TNeighbours6 Neighbours6(const std::vector<TLatentXY>& XY, int I) {
  TNeighbours6 T;
  const int nSple = static_cast<int>(XY.size()) - 1;
  const TLatentXY& A = XY[static_cast<std::size_t>(I)];
  for (int j = 1; j <= nSple; ++j) {
    if (j == I) continue;
    const TLatentXY& B = XY[static_cast<std::size_t>(j)];
    const double DX = A.X - B.X, DY = A.Y - B.Y;
    const double D = DX * DX + DY * DY;
    // The first slot whose distance is not smaller takes j; the later ones move down.
    int s = 0;
    while (s < 6 && !(T.D[s] >= D)) ++s;
    if (s == 6) continue;
    for (int k = 5; k > s; --k) {
      T.D[k] = T.D[k - 1];
      T.ID[k] = T.ID[k - 1];
    }
    T.D[s] = D;
    T.ID[s] = j;
  }
  return T;
}

void LoadScene(const std::string& sTrainF, const std::string& sWPhiF, const std::string& XMLF, TSceneTargets Scene) {
  Scene.Pts.SetSize(5.0f);
  Scene.PtsW.SetSize(5.0f);
  Scene.Pts.Clear();
  Scene.PtsW.Clear();
  Scene.Mesh.Clear();

  TStringList sData;
  TRange XYZRg;
  std::vector<TXYZ> XYZ, WXYZ;
  const int nPts = ReadCoordFile(sTrainF, "Data file", true, sData, XYZ, XYZRg);
  const int WnPts = ReadCoordFile(sWPhiF, "Manifold file", false, sData, WXYZ, XYZRg);
  sData.Clear();

  {
    std::vector<TVec3f> P;
    P.reserve(static_cast<std::size_t>(nPts));
    for (int i = 1; i <= nPts; ++i) P.push_back(Scaled(XYZ[static_cast<std::size_t>(i)], XYZRg));
    Scene.Pts.Assign(std::move(P), {});
  }
  // The manifold rows scaled once: the points, and the corners of the mesh (row 0 too).
  std::vector<TVec3f> WScaled(static_cast<std::size_t>(WnPts) + 1);
  for (int i = 0; i <= WnPts; ++i) WScaled[static_cast<std::size_t>(i)] = Scaled(WXYZ[static_cast<std::size_t>(i)], XYZRg);
  Scene.PtsW.Assign(std::vector<TVec3f>(WScaled.begin() + 1, WScaled.end()),
                    std::vector<TColour4f>(static_cast<std::size_t>(WnPts), clrMagenta));

  // The latent samples: from the line of the opening tag to the line before the closing one.
  TStringList sXML;
  sXML.LoadFromFile(XMLF);
  int IdxB = -1, IdxE = -1;
  bool Closed = false;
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
  const int nSple = IdxE - IdxB + 1;
  if (nSple > WnPts)
    Fail("Model file", XMLF, IdxB + WnPts + 1,
         "latent sample " + std::to_string(WnPts + 1) + " of " + std::to_string(nSple) +
             " has no row in the manifold file " + Quoted(sWPhiF) + ", which holds " + std::to_string(WnPts) +
             (WnPts == 1 ? " row" : " rows"));

  std::vector<TLatentXY> XY(static_cast<std::size_t>(nSple) + 1);
  std::vector<std::string> Tuple;
  for (int l = IdxB; l <= IdxE; ++l) {
    const std::string& L = sXML[l];
    const std::size_t Gt = L.find('>');
    SplitCommaText(Gt == std::string::npos ? L : L.substr(Gt + 1), Tuple);
    if (Tuple.size() != 2) continue;
    TLatentXY& S = XY[static_cast<std::size_t>(l - IdxB + 1)];
    for (int k = 0; k < 2; ++k)
      if (!CoordStrToFloat(Tuple[static_cast<std::size_t>(k)], k == 0 ? S.X : S.Y))
        Fail("Model file", XMLF, l + 1, Quoted(Tuple[static_cast<std::size_t>(k)]) + " is an invalid float");
  }
  sXML.Clear();

  // Every node fans six triangles over its consecutive neighbour slots; an empty slot is
  // manifold row 0.
  std::vector<TMeshVertex> V;
  V.reserve(static_cast<std::size_t>(nSple) * 18);
  const TVec3f Normal{0.0f, 0.0f, 0.0f};
  for (int i = 1; i <= nSple; ++i) {
    const TNeighbours6 N = Neighbours6(XY, i);
    for (int J = 0; J < 6; ++J) {
      const int J1 = J == 5 ? 0 : J + 1;
      V.push_back({WScaled[static_cast<std::size_t>(i)], Normal});
      V.push_back({WScaled[static_cast<std::size_t>(N.ID[J])], Normal});
      V.push_back({WScaled[static_cast<std::size_t>(N.ID[J1])], Normal});
    }
  }
  Scene.Mesh.Assign(std::move(V));
}
