#pragma once
// The two-dimensional depiction of one SD record: the molecule is scaled and centred on a
// vector page, every bond is drawn in the style of its type code, and every atom other than
// an uncharged carbon gets a label on a white disc.
//
// Page units are image pixels once rendered, x to the right and y downwards. SD
// coordinates have y pointing up, so atoms are placed mirrored about the page's middle line:
// atom (x, y) stands at page (x, VMolHeight - y). Without that the picture would be
// upside down and every wedge would show the other stereoisomer.
#include <memory>

#include "Molecule/UnitMoleculeGraphic.h"
#include "Platform/StringList.h"
#include "Platform/VectorPage.h"

// The unit vector perpendicular to the bond (X1, Y1) -> (X2, Y2): (1, -dx/dy) for steep
// bonds (|dy| > |dx|), otherwise (-dy/dx, 1), divided by its length. It does not depend on
// the bond's direction. Coincident ends fail with "Invalid floating point operation".
void UnitPerpendicular(double X1, double Y1, double X2, double Y2, double& PX, double& PY);

class TMol2DVec {
public:
  TMol2DVec();
  ~TMol2DVec();
  TMol2DVec(const TMol2DVec&) = delete;
  TMol2DVec& operator=(const TMol2DVec&) = delete;

  // Empties the molecule and removes every entity of the page; the page and its size stay.
  void Clear();
  // The page width (height) and the field that placement uses.
  void SetWidth(double D);
  void SetHeight(double D);
  // Reads the lines of one SD record into the molecule.
  void SetMolGSDF(const TStringList& SDF);

  // Scales the molecule about its geometric centre so that its larger extent fills 0.7 of
  // the matching page side (the height when both are equal). A molecule whose extent is 0
  // on both axes fails with "Floating point division by zero".
  void MolScale();
  // MolScale, then moves the geometric centre to the middle of the page.
  void MolCenter();

  // Coordinate forms, in page units; each adds its paths to the page.
  void DrawBond(double X1, double Y1, double X2, double Y2);
  // The line, then its middle half as a path of width 3: green for T = 14, red for T = 18.
  void DrawBondD(double X1, double Y1, double X2, double Y2, TB T);
  // Two lines at +DoubleDist and -DoubleDist along the unit perpendicular, + first.
  void DrawDoubleBond(double X1, double Y1, double X2, double Y2);
  // A double bond whose lines carry the reacting-centre overlay of code T (15, 19, 22, 25).
  void DrawDoubleBondD(double X1, double Y1, double X2, double Y2, TB T);
  // The centre line, then the lines at +TripleDist and -TripleDist.
  void DrawTripleBond(double X1, double Y1, double X2, double Y2);
  // Only the dotted line, from (X1, Y1) to (X2, Y2).
  void DrawAromaticBond(double X1, double Y1, double X2, double Y2);
  // A closed triangle narrow at (X1, Y1) and DoubleDist wide on each side at (X2, Y2), with
  // a solid black outline, filled with AColor.
  void DrawBondWedge(double X1, double Y1, double X2, double Y2, const TMolColor& AColor);

  // Bond forms: from the page position of atom T to that of atom H of the record.
  void DrawBond(const RBond* PBD);
  void DrawBondD(const RBond* PBD);
  void DrawDoubleBond(const RBond* PBD);
  void DrawDoubleBondD(const RBond* PBD);
  void DrawTripleBond(const RBond* PBD);
  // The dotted line on the side chosen by the first other aromatic bond of atom T, then the
  // solid line.
  void DrawAromaticBond(const RBond* PBD);
  void DrawBondWedge(const RBond* PBD, const TMolColor& AColor);

  // Places the molecule and appends all its bonds, then all its labels, to the page. The
  // page is not emptied first. A failure leaves what was added before it on the page.
  void DrawMol();
  // SetMolGSDF, then DrawMol.
  void DrawMol(const TStringList& SDF);

  // Page position of an atom; "List index (N) out of bounds" for a number without an atom.
  double AtomPageX(int AIndex) const;
  double AtomPageY(int AIndex) const;

  TMoleculeGraphic& MolG() { return *FMolG; }
  const TMoleculeGraphic& MolG() const { return *FMolG; }
  TvVectorialDocument& VMolDoc() { return *FVMolDoc; }
  const TvVectorialDocument& VMolDoc() const { return *FVMolDoc; }
  TvVectorialPage& VMolPage() { return *FVMolPage; }
  const TvVectorialPage& VMolPage() const { return *FVMolPage; }
  double VMolWidth() const { return FVMolWidth; }
  double VMolHeight() const { return FVMolHeight; }
  double DoubleDist() const { return FDoubleDist; }
  void SetDoubleDist(double Value) { FDoubleDist = Value; }
  double TripleDist() const { return FTripleDist; }
  void SetTripleDist(double Value) { FTripleDist = Value; }
  double AromaticDist() const { return FAromaticDist; }
  void SetAromaticDist(double Value) { FAromaticDist = Value; }
  double CircleRadius() const { return FCircleRadius; }
  void SetCircleRadius(double Value) { FCircleRadius = Value; }

private:
  const RAtom& AtomOf(int AIndex) const;
  void AddLine(double X1, double Y1, double X2, double Y2, const TvPen& Pen);
  void DrawAtomLabels();

  std::unique_ptr<TMoleculeGraphic> FMolG;
  std::unique_ptr<TvVectorialDocument> FVMolDoc;
  TvVectorialPage* FVMolPage = nullptr;  // owned by the document
  double FVMolWidth = 100;
  double FVMolHeight = 100;
  double FDoubleDist = 3.0;
  double FTripleDist = 2.0;
  double FAromaticDist = 3.0;
  double FCircleRadius = 7.0;
};

// The charge text of an SD charge code: "+" for +1, "2+" and "3+", "1-", "2-" and "3-";
// empty for 0, 4 and codes outside 1 to 7.
std::string ChargeText(std::uint8_t ChargeCode);
