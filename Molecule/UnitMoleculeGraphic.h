#pragma once
// The molecule the viewer draws: atoms carry coordinates, the SD charge code and a label
// colour and size; bonds carry the SD stereo code.
#include <cstdint>

#include "Molecule/UnitMoleculeBase.h"

// A colour of four 16-bit channels.
struct TMolColor {
  std::uint16_t Red = 0;
  std::uint16_t Green = 0;
  std::uint16_t Blue = 0;
  std::uint16_t Alpha = 0;
  friend bool operator==(const TMolColor&, const TMolColor&) = default;
};

constexpr TMolColor ColBlack{0, 0, 0, 0xFFFF};
constexpr TMolColor ColWhite{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
constexpr TMolColor ColGray{0x8000, 0x8000, 0x8000, 0xFFFF};
constexpr TMolColor ColBlue{0, 0, 0xFFFF, 0xFFFF};
constexpr TMolColor ColRed{0xFFFF, 0, 0, 0xFFFF};
constexpr TMolColor ColDarkYellow{0x8000, 0x8000, 0, 0xFFFF};
constexpr TMolColor ColFuchsia{0xFFFF, 0, 0xFFFF, 0xFFFF};
constexpr TMolColor ColGreen{0, 0xFFFF, 0, 0xFFFF};
constexpr TMolColor ColDarkGreen{0, 0x8000, 0, 0xFFFF};
constexpr TMolColor ColMaroon{0x8000, 0, 0, 0xFFFF};
constexpr TMolColor ColPurple{0x8000, 0, 0x8000, 0xFFFF};
constexpr TMolColor ColTeal{0, 0x8000, 0x8000, 0xFFFF};

class TMoleculeGraphic : public TMoleculeBase {
public:
  TMoleculeGraphic();
  ~TMoleculeGraphic() override = default;

  // The base Clear (all sizes 0), then Reset.
  void Clear();
  // Default label size and colour, and the slot layout: atom P[0..2] x, y, z; atom I[0]
  // charge code, I[1..4] label colour, I[5] label size, I[6..15] style; bond I[0] stereo
  // code, I[1..10] style. Only meant right after the sizes were set to 0.
  void Reset();

  // Reads one record (lines from 0). A record that does not fit the tables, or that ends
  // before its counts say, fails with a run-time error and leaves the molecule empty.
  void LoadSDF(const TStringList& SDFStr) override;

  // Label colour (8 bits a channel: each channel div 257) and size of an atom.
  void SetAtomFont(PRAtom PAt, const TMolColor& AFontColor, std::uint8_t AFontSize);
  void GetAtomFont(NODE AIndex, TMolColor& AFontColor, std::uint8_t& AFontSize) const;
  void GetAtomFont(const RAtom* PAt, TMolColor& AFontColor, std::uint8_t& AFontSize) const;

  double GetX(NODE AIndex) const { return GetAtom(AIndex)->P[0]; }
  double GetY(NODE AIndex) const { return GetAtom(AIndex)->P[1]; }
  double GetZ(NODE AIndex) const { return GetAtom(AIndex)->P[2]; }
  void SetX(NODE AIndex, double AValue) { GetAtom(AIndex)->P[0] = AValue; }
  void SetY(NODE AIndex, double AValue) { GetAtom(AIndex)->P[1] = AValue; }
  void SetZ(NODE AIndex, double AValue) { GetAtom(AIndex)->P[2] = AValue; }

  // Mean coordinates of atoms 1 .. NX; (0, 0, 0) for a molecule without atoms.
  void GetGeoCenter(double& GX, double& GY, double& GZ) const;
  // Moves the molecule so that its geometric centre lands on (CX, CY, CZ).
  void Center(double CX, double CY, double CZ);
  // Scales every coordinate about the geometric centre, each axis by its own factor.
  void Scale(double SX, double SY, double SZ);
  // Largest x (y) distance between two atoms; 0 for fewer than two atoms.
  double DimX() const;
  double DimY() const;

  std::uint8_t DefaultFontSize() const { return FDefaultFontSize; }
  void SetDefaultFontSize(std::uint8_t Value) { FDefaultFontSize = Value; }
  const TMolColor& DefaultFontCol() const { return FDefaultFontCol; }
  void SetDefaultFontCol(const TMolColor& Value) { FDefaultFontCol = Value; }

  int AFontOffset() const { return FAFontOffset; }
  int AStyleOffset() const { return FAStyleOffset; }
  int BStyleOffset() const { return FBStyleOffset; }

private:
  void ReadRecord(const TStringList& SDFStr);
  // "M  CHG" lines after the bond block supersede every charge code of the atom block.
  void ApplyChargeLines(const TStringList& SDFStr, int FirstLine, int NA);
  const TMolColor& LabelColor(const TS& Symbol) const;
  double Extent(int Axis) const;

  int FAFontOffset = 0;
  int FAStyleOffset = 0;
  int FBStyleOffset = 0;
  std::uint8_t FDefaultFontSize = 10;
  TMolColor FDefaultFontCol = ColBlack;
};

// The charge of an SD charge code: 1 -> +3, 2 -> +2, 3 -> +1, 5 -> -1, 6 -> -2, 7 -> -3,
// every other code 0.
std::int32_t SDFChargeToInt(std::uint8_t C);
// The SD charge code of a charge: +3 -> 1 ... -3 -> 7; 0 and charges beyond 3 give 0.
std::uint8_t IntToSDFCharge(std::int32_t Charge);
