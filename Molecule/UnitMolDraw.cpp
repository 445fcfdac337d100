/*
 * Turns the molecule graph of one SD record into paths, circles and texts on a vector page. The
 * constructor creates the molecule, the document and its single page. DrawMol scales and centres
 * the atoms, walks the arcs and sends each bond record to the drawing form of its type code, then
 * DrawAtomLabels adds discs and texts. The record forms get page positions from AtomPageX and
 * AtomPageY, which mirror y, and pass them to coordinate forms that add paths through AddLine or
 * directly. Entities are only appended, so the order of the calls is their order on the page.
 */
#include "Molecule/UnitMolDraw.h"

#include <cmath>
#include <string>
#include <vector>

#include "Platform/FPGuard.h"
#include "Platform/PlatformErrors.h"

namespace {

// Type codes as returned by TMoleculeBase::IntToTB, only those this unit draws: 1 to 4 without a
// reacting-centre mark, the others with a green or red overlay.
constexpr TB kSingle = 1, kDouble = 2, kTriple = 3, kAromatic = 4;
constexpr TB kCentreMade = 14, kCentreBroken = 18, kDoubleMade = 15, kDoubleBroken = 19;
constexpr TB kDoubleMadePlus = 22, kDoubleBrokenPlus = 25;

// Values of a bond's first byte I[0] that select a wedge in DrawMol.
constexpr std::uint8_t kStereoUp = 1, kStereoEither = 4, kStereoDown = 6;

constexpr const char* kLabelFont = "Sans";

TvColor ToVColor(const TMolColor& C) { return TvColor{C.Red, C.Green, C.Blue, C.Alpha}; }

}  // namespace

// Divides by the larger of |dx| and |dy|, so the quotient stays within -1 to 1 and only coincident
// ends give 0/0. Example: (0, 0) -> (4, 2) takes the else branch, V = (-0.5, 1), length 1.118,
// result (-0.447, 0.894), whose dot product with (4, 2) is 0.
void UnitPerpendicular(double X1, double Y1, double X2, double Y2, double& PX, double& PY) {
  const double DX = X2 - X1;
  const double DY = Y2 - Y1;
  FPCheckNaN(DX);
  FPCheckNaN(DY);
  double VX, VY;
  if (std::fabs(DY) > std::fabs(DX)) {
    VX = 1;
    VY = -DX / DY;
  } else {
    VX = -DY / DX;  // 0/0 for coincident ends
    VY = 1;
  }
  const double L = std::sqrt(VX * VX + VY * VY);
  PX = VX / L;
  PY = VY / L;
  FPCheckValue(PX);
  FPCheckValue(PY);
}

// A zero code counts as no charge without calling SDFChargeToInt. A charge of 1 is shown without
// its number and any other as magnitude then sign: 2 gives "2+", -1 gives "1-".
std::string ChargeText(std::uint8_t ChargeCode) {
  const std::int32_t Charge = ChargeCode != 0 ? SDFChargeToInt(ChargeCode) : 0;
  if (Charge == 1) return "+";
  if (Charge > 1) return std::to_string(Charge) + "+";
  if (Charge < 0) return std::to_string(-Charge) + "-";
  return {};
}

// The page must exist before SetWidth and SetHeight, which write its size as well as the fields,
// so it is added in the body once both members are made; the document keeps the page and this
// class only points to it.
TMol2DVec::TMol2DVec()
    : FMolG(std::make_unique<TMoleculeGraphic>()), FVMolDoc(std::make_unique<TvVectorialDocument>()) {
  FVMolPage = &FVMolDoc->AddPage();
  SetWidth(100);
  SetHeight(100);
}

TMol2DVec::~TMol2DVec() = default;

void TMol2DVec::Clear() {
  FMolG->Clear();
  FVMolPage->Clear();
}

void TMol2DVec::SetWidth(double D) {
  FVMolWidth = D;
  FVMolPage->SetWidth(D);
}

void TMol2DVec::SetHeight(double D) {
  FVMolHeight = D;
  FVMolPage->SetHeight(D);
}

void TMol2DVec::SetMolGSDF(const TStringList& SDF) { FMolG->LoadSDF(SDF); }

// One factor on all three axes keeps the shape. Example: extents 50 by 20 on a 100 by 100 page
// take the width branch, F = 0.7 * 100 / 50 = 1.4, and the larger extent becomes 70.
void TMol2DVec::MolScale() {
  const double DX = FMolG->DimX();
  const double DY = FMolG->DimY();
  double F;
  if (DX > DY)
    F = 0.7 * FVMolWidth / DX;
  else
    F = 0.7 * FVMolHeight / DY;  // 0 on both axes divides by 0: nothing is moved
  FPCheckValue(F);
  FPCheckNaN(F);
  FMolG->Scale(F, F, F);
}

void TMol2DVec::MolCenter() {
  MolScale();
  FMolG->Center(FVMolWidth * 0.5, FVMolHeight * 0.5, 0);
}

// Every failing case goes to RaiseListIndex with the number asked for: a number outside 1 to NX, a
// missing record, or a record with fewer than the two coordinates that AtomPageX and AtomPageY
// read.
const RAtom& TMol2DVec::AtomOf(int AIndex) const {
  if (AIndex < 1 || AIndex > FMolG->Lire_NX()) RaiseListIndex(AIndex);
  const RAtom* A = FMolG->GetAtom(static_cast<NODE>(AIndex));
  if (A == nullptr || A->P.size() < 2) RaiseListIndex(AIndex);
  return *A;
}

double TMol2DVec::AtomPageX(int AIndex) const { return AtomOf(AIndex).P[0]; }

// Mirrored about the page's middle line: SD y points up, page y down.
double TMol2DVec::AtomPageY(int AIndex) const { return FVMolHeight - AtomOf(AIndex).P[1]; }

// Each line is one two-point path; the pen gives width, colour and style.
void TMol2DVec::AddLine(double X1, double Y1, double X2, double Y2, const TvPen& Pen) {
  TvPath Path;
  Path.Points = {{X1, Y1}, {X2, Y2}};
  Path.Pen = Pen;
  FVMolPage->AddPath(std::move(Path));
}

// A default pen gives the plain solid line.
void TMol2DVec::DrawBond(double X1, double Y1, double X2, double Y2) { AddLine(X1, Y1, X2, Y2, TvPen{}); }

// The full bond is drawn first and the overlay over it. Example: (0, 0) -> (8, 4) gives GX = 2 and
// GY = 1, so the overlay runs (2, 1) -> (6, 3); with the ends swapped it runs (6, 3) -> (2, 1).
// The branches move each end towards the other whatever the direction.
void TMol2DVec::DrawBondD(double X1, double Y1, double X2, double Y2, TB T) {
  FPCheckNaN(X1);
  FPCheckNaN(Y1);
  FPCheckNaN(X2);
  FPCheckNaN(Y2);
  DrawBond(X1, Y1, X2, Y2);
  // The middle half: each end moves a quarter of the extent inwards on each axis.
  const double GX = std::fabs(X2 - X1) * 0.25;
  const double GY = std::fabs(Y2 - Y1) * 0.25;
  double AX1, AX2, AY1, AY2;
  if (X1 < X2) {
    AX1 = X1 + GX;
    AX2 = X2 - GX;
  } else {
    AX1 = X1 - GX;
    AX2 = X2 + GX;
  }
  if (Y1 < Y2) {
    AY1 = Y1 + GY;
    AY2 = Y2 - GY;
  } else {
    AY1 = Y1 - GY;
    AY2 = Y2 + GY;
  }
  TvPen Pen;
  Pen.Width = 3;
  // Codes other than 14 and 18 keep the pen's default colour at width 3.
  if (T == kCentreMade)
    Pen.Color = ToVColor(ColGreen);
  else if (T == kCentreBroken)
    Pen.Color = ToVColor(ColRed);
  AddLine(AX1, AY1, AX2, AY2, Pen);
  FPCheck();
}

// Both lines use the same shift with opposite signs, so they stand symmetric about the bond axis,
// 2 * DoubleDist apart.
void TMol2DVec::DrawDoubleBond(double X1, double Y1, double X2, double Y2) {
  double PX, PY;
  UnitPerpendicular(X1, Y1, X2, Y2, PX, PY);
  const double SX = FDoubleDist * PX, SY = FDoubleDist * PY;
  DrawBond(X1 + SX, Y1 + SY, X2 + SX, Y2 + SY);
  DrawBond(X1 - SX, Y1 - SY, X2 - SX, Y2 - SY);
  FPCheck();
}

void TMol2DVec::DrawDoubleBondD(double X1, double Y1, double X2, double Y2, TB T) {
  double PX, PY;
  UnitPerpendicular(X1, Y1, X2, Y2, PX, PY);
  const double SX = FDoubleDist * PX, SY = FDoubleDist * PY;
  // The + line carries the overlay of codes 15, 19, 22 and 25, the - line only of 15 and 19.
  if (T == kDoubleMade || T == kDoubleMadePlus)
    DrawBondD(X1 + SX, Y1 + SY, X2 + SX, Y2 + SY, kCentreMade);
  else if (T == kDoubleBroken || T == kDoubleBrokenPlus)
    DrawBondD(X1 + SX, Y1 + SY, X2 + SX, Y2 + SY, kCentreBroken);
  else
    DrawBond(X1 + SX, Y1 + SY, X2 + SX, Y2 + SY);
  if (T == kDoubleMade)
    DrawBondD(X1 - SX, Y1 - SY, X2 - SX, Y2 - SY, kCentreMade);
  else if (T == kDoubleBroken)
    DrawBondD(X1 - SX, Y1 - SY, X2 - SX, Y2 - SY, kCentreBroken);
  else
    DrawBond(X1 - SX, Y1 - SY, X2 - SX, Y2 - SY);
  FPCheck();
}

void TMol2DVec::DrawTripleBond(double X1, double Y1, double X2, double Y2) {
  // The perpendicular first, so that a bond between coincident atoms adds nothing.
  double PX, PY;
  UnitPerpendicular(X1, Y1, X2, Y2, PX, PY);
  const double SX = FTripleDist * PX, SY = FTripleDist * PY;
  DrawBond(X1, Y1, X2, Y2);
  DrawBond(X1 + SX, Y1 + SY, X2 + SX, Y2 + SY);
  DrawBond(X1 - SX, Y1 - SY, X2 - SX, Y2 - SY);
  FPCheck();
}

void TMol2DVec::DrawAromaticBond(double X1, double Y1, double X2, double Y2) {
  TvPen Pen;
  Pen.Style = TvPenStyle::Dot;
  AddLine(X1, Y1, X2, Y2, Pen);
}

// The path returns to (X1, Y1) so that the triangle is closed for the brush to fill. With
// DoubleDist 3 the wide end is 6 page units across.
void TMol2DVec::DrawBondWedge(double X1, double Y1, double X2, double Y2, const TMolColor& AColor) {
  double PX, PY;
  UnitPerpendicular(X1, Y1, X2, Y2, PX, PY);
  const double SX = FDoubleDist * PX, SY = FDoubleDist * PY;
  TvPath Wedge;
  Wedge.Points = {{X1, Y1}, {X2 + SX, Y2 + SY}, {X2 - SX, Y2 - SY}, {X1, Y1}};
  Wedge.Brush = TvBrush{ToVColor(AColor), TvBrushStyle::Solid};
  FVMolPage->AddPath(std::move(Wedge));
  FPCheck();
}

// The record forms do nothing for a null record. An atom number without a usable atom raises
// through AtomPageX or AtomPageY before any path is added.
void TMol2DVec::DrawBond(const RBond* PBD) {
  if (PBD == nullptr) return;
  DrawBond(AtomPageX(PBD->T), AtomPageY(PBD->T), AtomPageX(PBD->H), AtomPageY(PBD->H));
}

void TMol2DVec::DrawBondD(const RBond* PBD) {
  if (PBD == nullptr) return;
  DrawBondD(AtomPageX(PBD->T), AtomPageY(PBD->T), AtomPageX(PBD->H), AtomPageY(PBD->H), PBD->B);
}

void TMol2DVec::DrawDoubleBond(const RBond* PBD) {
  if (PBD == nullptr) return;
  DrawDoubleBond(AtomPageX(PBD->T), AtomPageY(PBD->T), AtomPageX(PBD->H), AtomPageY(PBD->H));
}

void TMol2DVec::DrawDoubleBondD(const RBond* PBD) {
  if (PBD == nullptr) return;
  DrawDoubleBondD(AtomPageX(PBD->T), AtomPageY(PBD->T), AtomPageX(PBD->H), AtomPageY(PBD->H), PBD->B);
}

void TMol2DVec::DrawTripleBond(const RBond* PBD) {
  if (PBD == nullptr) return;
  DrawTripleBond(AtomPageX(PBD->T), AtomPageY(PBD->T), AtomPageX(PBD->H), AtomPageY(PBD->H));
}

// Example: T at (0, 0) and H at (10, 0) give V = (-0, 1). A neighbour at (5, 8) gives S1 = 50 and
// S2 = 8; the product is positive, so V turns to (0, -1). A neighbour at (-5, 8) gives S1 = -50
// and no flip, and the dotted line lies at y = 3.
void TMol2DVec::DrawAromaticBond(const RBond* PBD) {
  if (PBD == nullptr) return;
  const int T = PBD->T;
  const double X1 = AtomPageX(T), Y1 = AtomPageY(T);
  const double X2 = AtomPageX(PBD->H), Y2 = AtomPageY(PBD->H);
  double VX, VY;
  UnitPerpendicular(X1, Y1, X2, Y2, VX, VY);
  const double DX = X2 - X1, DY = Y2 - Y1;
  // Only the first other aromatic bond of T decides the side.
  const NODE TN = static_cast<NODE>(T);
  // The arcs leaving T run from Head[T] to Head[T + 1] - 1. FindBond(T, A) returns the record on
  // the first arc to A, and the bond being drawn is skipped by pointer.
  for (ARCNUM K = FMolG->Lire_Head(TN); K < FMolG->Lire_Head(static_cast<NODE>(TN + 1)); ++K) {
    const NODE A = FMolG->Lire_Succ(K);
    const RBond* Other = FMolG->FindBond(TN, A);
    if (Other == nullptr || Other == PBD || Other->B != kAromatic) continue;
    const double AX = AtomPageX(A) - X1, AY = AtomPageY(A) - Y1;
    const double S1 = AX * DX + AY * DY;
    const double S2 = AX * VX + AY * VY;
    // S1 is the neighbour's projection on the bond and S2 its projection on the perpendicular; a
    // positive product flips the side.
    if (S1 * S2 > 0) {
      VX = -VX;
      VY = -VY;
    }
    break;
  }
  const double SX = FAromaticDist * VX, SY = FAromaticDist * VY;
  DrawAromaticBond(X1 + SX, Y1 + SY, X2 + SX, Y2 + SY);
  // The solid line goes last, over the dotted one.
  DrawBond(X1, Y1, X2, Y2);
  FPCheck();
}

void TMol2DVec::DrawBondWedge(const RBond* PBD, const TMolColor& AColor) {
  if (PBD == nullptr) return;
  DrawBondWedge(AtomPageX(PBD->T), AtomPageY(PBD->T), AtomPageX(PBD->H), AtomPageY(PBD->H), AColor);
}

// MolCenter rescales and recentres on every call, so atom positions follow the page size at
// drawing time.
void TMol2DVec::DrawMol() {
  MolCenter();
  // Both arcs of a bond hold its record, so every bond is drawn twice over itself.
  const ARCNUM M = FMolG->Lire_M();
  // Arcs run from 1 to M; an arc without a record is skipped.
  for (ARCNUM K = 1; K <= M; ++K) {
    const RBond* B = FMolG->GetBond(K);
    if (B == nullptr) continue;
    switch (B->B) {
      case kSingle: DrawBond(B); break;
      case kDouble: DrawDoubleBond(B); break;
      case kTriple: DrawTripleBond(B); break;
      case kAromatic: DrawAromaticBond(B); break;
      case kCentreMade:
      case kCentreBroken: DrawBondD(B); break;
      case kDoubleMadePlus:
      case kDoubleBrokenPlus: DrawDoubleBondD(B); break;
      default: break;  // no drawing for the other codes
    }
    // Wedges are added after the bond's line, only for code 1, with the stereo value read from
    // I[0]; an empty byte list reads as 0, which gives no wedge.
    if (B->B == kSingle) {
      const std::uint8_t Stereo = B->I.empty() ? 0 : B->I[0];
      if (Stereo == kStereoUp)
        DrawBondWedge(B, ColBlack);
      else if (Stereo == kStereoDown)
        DrawBondWedge(B, ColWhite);
      else if (Stereo == kStereoEither)
        DrawBondWedge(B, ColGray);
    }
  }
  // Labels come after every bond, so each white disc lies over the bond ends at its atom.
  DrawAtomLabels();
  FPCheck();
}

void TMol2DVec::DrawMol(const TStringList& SDF) {
  SetMolGSDF(SDF);
  DrawMol();
}

// Example: label size 12 and a one-letter symbol put the label at (X - 6, Y - 6) and the charge at
// X + (0.5 + 0.5) * 12 - 8.4 = X + 3.6, Y - 10.2.
void TMol2DVec::DrawAtomLabels() {
  // Every disc before any text: a disc drawn after an earlier atom's label would erase
  // the part of it that it covers.
  const int N = FMolG->Lire_NX();
  std::vector<int> Labelled;
  Labelled.reserve(static_cast<size_t>(N));
  for (int I = 1; I <= N; ++I) {
    const RAtom& A = AtomOf(I);
    // The test is exact: only the symbol "C" without charge text goes unlabelled; any other
    // symbol, or a charged carbon, is kept.
    if (A.S == "C" && ChargeText(A.I.empty() ? 0 : A.I[0]).empty()) continue;
    Labelled.push_back(I);
    TvCircle Disc;
    Disc.X = AtomPageX(I);
    Disc.Y = AtomPageY(I);
    Disc.Radius = FCircleRadius;
    Disc.Pen.Style = TvPenStyle::Clear;
    Disc.Brush = TvBrush{vcWhite, TvBrushStyle::Solid};
    FVMolPage->AddCircle(Disc);
  }
  for (const int I : Labelled) {
    const RAtom& A = AtomOf(I);
    const std::string Charge = ChargeText(A.I.empty() ? 0 : A.I[0]);
    TMolColor Col;
    std::uint8_t Size = 0;
    // GetAtomFont gives the colour and size used for both this atom's label and its charge.
    FMolG->GetAtomFont(&A, Col, Size);
    const double Sz = Size;
    const double X = AtomPageX(I), Y = AtomPageY(I);
    TvText Label;
    Label.X = X - Sz * 0.5;
    Label.Y = Y - Sz * 0.5;
    Label.Z = 0;
    Label.FontName = kLabelFont;
    Label.FontSize = Sz;
    Label.FontColor = ToVColor(Col);
    Label.Value = A.S.Str();
    FVMolPage->AddText(std::move(Label));
    if (Charge.empty()) continue;
    const double L = static_cast<double>(A.S.Length());
    TvText ChargeLabel;
    ChargeLabel.X = X + (L * 0.5 + 0.5) * Sz - 0.7 * Sz;
    ChargeLabel.Y = Y - 0.85 * Sz;
    ChargeLabel.Z = 0;
    ChargeLabel.FontName = kLabelFont;
    // Integer division: size 12 gives 8, size 10 gives 6.
    ChargeLabel.FontSize = (2 * Size) / 3;
    ChargeLabel.FontColor = ToVColor(Col);
    ChargeLabel.Value = Charge;
    FVMolPage->AddText(std::move(ChargeLabel));
  }
}
