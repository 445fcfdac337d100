/*
 * Reads one SD record into the graph with coordinates, charge codes and label fonts, and moves,
 * scales and measures the molecule by its coordinates. Reset lays out the byte slots of each atom
 * and bond by growing the sizes that the base left at 0, so records made afterwards by NewAtom and
 * NewBond have room for font and style. LoadSDF reads atoms, then bonds, then the "M  CHG" lines,
 * and builds the arcs last. Center and Scale both work from GetGeoCenter.
 */
#include "Molecule/UnitMoleculeGraphic.h"

#include <algorithm>
#include <string_view>

#include "Platform/FPGuard.h"

std::int32_t SDFChargeToInt(std::uint8_t C) {
  switch (C) {
    case 1: return 3;
    case 2: return 2;
    case 3: return 1;
    case 5: return -1;
    case 6: return -2;
    case 7: return -3;
    default: return 0;
  }
}

std::uint8_t IntToSDFCharge(std::int32_t Charge) {
  if (Charge == 0 || Charge < -3 || Charge > 3) return 0;
  // Traced: charge +1 gives code 3 and -2 gives code 6, the inverse of SDFChargeToInt.
  return static_cast<std::uint8_t>(4 - Charge);
}

TMoleculeGraphic::TMoleculeGraphic() { Reset(); }

void TMoleculeGraphic::Clear() {
  TMoleculeBase::Clear();
  Reset();
}

void TMoleculeGraphic::Reset() {
  FDefaultFontSize = 10;
  FDefaultFontCol = ColBlack;
  // Each call adds to the current sizes, so the offsets below assume sizes of 0: atom bytes grow 0
  // → 1 → 6 → 16, giving a font offset of 0 and a style offset of 5; bond bytes grow 0 → 1 → 11,
  // giving a style offset of 0.
  SetAPrpSze(APrpSze() + 3);
  SetABytSze(ABytSze() + 1);
  FAFontOffset = ABytSze() - 1;
  SetABytSze(ABytSze() + 5);
  FAStyleOffset = ABytSze() - 1;
  SetABytSze(ABytSze() + 10);
  SetBBytSze(BBytSze() + 1);
  FBStyleOffset = BBytSze() - 1;
  SetBBytSze(BBytSze() + 10);
}

const TMolColor& TMoleculeGraphic::LabelColor(const TS& Symbol) const {
  static constexpr std::pair<std::string_view, TMolColor> BySymbol[] = {
      {"C", ColBlack},       {"N", ColBlue},      {"O", ColRed},         {"S", ColDarkYellow},
      {"P", ColFuchsia},     {"F", ColGreen},     {"Cl", ColDarkGreen},  {"Br", ColMaroon},
      {"I", ColPurple},      {"H", ColTeal},
  };
  for (const auto& [Name, Col] : BySymbol)
    if (Symbol == Name) return Col;
  return FDefaultFontCol;
}

void TMoleculeGraphic::SetAtomFont(PRAtom PAt, const TMolColor& AFontColor, std::uint8_t AFontSize) {
  auto& I = PAt->I;
  const size_t O = static_cast<size_t>(FAFontOffset);
  // The font bytes sit at O+1 .. O+5, just after the offset, so I[0] stays free for the charge
  // code.
  I[O + 1] = static_cast<std::uint8_t>(AFontColor.Red / 257);
  I[O + 2] = static_cast<std::uint8_t>(AFontColor.Green / 257);
  I[O + 3] = static_cast<std::uint8_t>(AFontColor.Blue / 257);
  I[O + 4] = static_cast<std::uint8_t>(AFontColor.Alpha / 257);
  I[O + 5] = AFontSize;
}

void TMoleculeGraphic::GetAtomFont(NODE AIndex, TMolColor& AFontColor, std::uint8_t& AFontSize) const {
  GetAtomFont(GetAtom(AIndex), AFontColor, AFontSize);
}

void TMoleculeGraphic::GetAtomFont(const RAtom* PAt, TMolColor& AFontColor, std::uint8_t& AFontSize) const {
  const auto& I = PAt->I;
  const size_t O = static_cast<size_t>(FAFontOffset);
  // Multiplying by 257 brings 255 back to 0xFFFF exactly, but a 0x8000 channel stored as 127 reads
  // back as 0x7F7F.
  AFontColor.Red = static_cast<std::uint16_t>(I[O + 1] * 257);
  AFontColor.Green = static_cast<std::uint16_t>(I[O + 2] * 257);
  AFontColor.Blue = static_cast<std::uint16_t>(I[O + 3] * 257);
  AFontColor.Alpha = static_cast<std::uint16_t>(I[O + 4] * 257);
  AFontSize = I[O + 5];
}

void TMoleculeGraphic::LoadSDF(const TStringList& SDFStr) {
  // Clearing first also reruns Reset, so NewAtom and NewBond size their records for this layout;
  // clearing again on failure leaves the molecule empty.
  Clear();
  try {
    WithSource([&] { ReadRecord(SDFStr); });
  } catch (...) {
    Clear();
    throw;
  }
}

void TMoleculeGraphic::ReadRecord(const TStringList& SDFStr) {
  SetMolName(SDFStr[0]);
  int NA = 0, NB = 0;
  ReadCounts(SDFStr, NA, NB);
  NX = static_cast<NODE>(NA);
  for (int I = 1; I <= NA; ++I) {
    const std::string& Line = SDFStr[3 + I];
    auto A = NewAtom();
    A->P[0] = Dbl_ReadPos(Line, 1, 10);
    A->P[1] = Dbl_ReadPos(Line, 11, 10);
    A->P[2] = Dbl_ReadPos(Line, 21, 10);
    // The start is clamped so a short line yields an empty symbol rather than an out-of-range
    // substr.
    A->S = TrimField(std::string_view(Line).substr(std::min<size_t>(31, Line.size()), 3));
    A->Z = AtomSymbolToInt(A->S);
    SetAtomFont(A.get(), LabelColor(A->S), FDefaultFontSize);
    // Columns 37 to 39 hold the SD charge code; only its low 8 bits are kept.
    A->I[0] = static_cast<std::uint8_t>(Int_ReadPos(Line, 37, 3));
    SetAtom(static_cast<NODE>(I), A.release());
  }
  std::vector<std::unique_ptr<RBond>> Bonds;
  Bonds.reserve(static_cast<size_t>(NB));
  for (int K = 1; K <= NB; ++K) {
    const std::string& Line = SDFStr[3 + NA + K];
    auto B = NewBond();
    B->T = Int_ReadPos(Line, 1, 3);
    B->H = Int_ReadPos(Line, 4, 3);
    // This runs before the record is kept, so a bond naming an atom outside the tables fails the
    // whole read.
    CheckBondAtoms(K, B->T, B->H);
    const std::int32_t Type = Int_ReadPos(Line, 7, 3);
    B->I[0] = static_cast<std::uint8_t>(Int_ReadPos(Line, 10, 3));
    B->B = IntToTB(Type, Int_ReadPos(Line, 19, 3));
    B->S = BondSymbol[B->B];
    Bonds.push_back(std::move(B));
  }
  // Charge lines are searched from the line right after the bond block.
  ApplyChargeLines(SDFStr, 4 + NA + NB, NA);
  BuildArcs(NA, Bonds);
}

void TMoleculeGraphic::ApplyChargeLines(const TStringList& SDFStr, int FirstLine, int NA) {
  bool Cleared = false;
  for (int L = FirstLine; L < SDFStr.Count(); ++L) {
    const std::string& Line = SDFStr[L];
    if (Line.starts_with("M  END") || Line.starts_with("$$$$")) break;
    if (!Line.starts_with("M  CHG")) continue;
    // Only the first "M  CHG" line clears the codes, so several such lines add up; with none, the
    // atom-block codes stay.
    if (!Cleared) {
      for (int I = 1; I <= NA; ++I) GetAtom(static_cast<NODE>(I))->I[0] = 0;
      Cleared = true;
    }
    // "M  CHGnn8 aaa vvv ...": up to nn8 pairs of 8 columns each.
    const std::int32_t Count = Int_ReadPos(Line, 7, 3);
    for (std::int32_t J = 0; J < Count; ++J) {
      const int Col = 11 + 8 * J;
      // Col counts from 1; a count of 2 reads pairs at columns 11 and 19, stopping early when the
      // line is shorter.
      if (Col > static_cast<int>(Line.size())) break;
      const std::int32_t Atom = Int_ReadPos(Line, Col, 3);
      const std::int32_t Charge = Int_ReadPos(Line, Col + 4, 3);
      // Pairs naming an atom outside 1 .. NA are skipped without an error.
      if (Atom < 1 || Atom > NA) continue;
      GetAtom(static_cast<NODE>(Atom))->I[0] = IntToSDFCharge(Charge);
    }
  }
}

void TMoleculeGraphic::GetGeoCenter(double& GX, double& GY, double& GZ) const {
  GX = 0;
  GY = 0;
  GZ = 0;
  const int N = Lire_NX();
  // This returns before dividing by N = 0.
  if (N == 0) return;
  for (int I = 1; I <= N; ++I) {
    const auto& P = GetAtom(static_cast<NODE>(I))->P;
    GX += P[0];
    GY += P[1];
    GZ += P[2];
  }
  GX /= N;
  GY /= N;
  GZ /= N;
  FPCheck();
}

void TMoleculeGraphic::Center(double CX, double CY, double CZ) {
  double GX, GY, GZ;
  GetGeoCenter(GX, GY, GZ);
  const double DX = CX - GX, DY = CY - GY, DZ = CZ - GZ;
  const int N = Lire_NX();
  for (int I = 1; I <= N; ++I) {
    auto& P = GetAtom(static_cast<NODE>(I))->P;
    P[0] += DX;
    P[1] += DY;
    P[2] += DZ;
  }
  FPCheck();
}

void TMoleculeGraphic::Scale(double SX, double SY, double SZ) {
  double GX, GY, GZ;
  GetGeoCenter(GX, GY, GZ);
  // The centre is saved before moving to the origin, so scaling leaves it where it was.
  Center(0, 0, 0);
  const int N = Lire_NX();
  for (int I = 1; I <= N; ++I) {
    auto& P = GetAtom(static_cast<NODE>(I))->P;
    P[0] *= SX;
    P[1] *= SY;
    P[2] *= SZ;
  }
  FPCheck();
  Center(GX, GY, GZ);
}

double TMoleculeGraphic::Extent(int Axis) const {
  // The largest pairwise distance is the largest minus the smallest value.
  const int N = Lire_NX();
  if (N < 2) return 0;
  double Lo = 0, Hi = 0;
  for (int I = 1; I <= N; ++I) {
    const double V = GetAtom(static_cast<NODE>(I))->P[Axis];
    FPCheckNaN(V);
    // The first atom seeds both Lo and Hi.
    if (I == 1 || V < Lo) Lo = V;
    if (I == 1 || V > Hi) Hi = V;
  }
  const double D = Hi - Lo;
  FPCheckValue(D);
  return D;
}

double TMoleculeGraphic::DimX() const { return Extent(0); }
double TMoleculeGraphic::DimY() const { return Extent(1); }
