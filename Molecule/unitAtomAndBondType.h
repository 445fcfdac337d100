#pragma once
// Atom and bond records, the atom-symbol and bond-symbol tables and their conversions.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Molecule/U_TYPE_GRAPHES.h"

constexpr std::int16_t MaxAtom = MaxNode;  // largest atom number of a molecule
constexpr std::uint16_t MaxBond = 49950;   // largest bond count: a bond is two arcs

// Atomic-number code: index into AtomSymbol.
using TZ = std::uint8_t;
constexpr TZ ZMin = 1;
constexpr TZ ZMax = 105;
constexpr TZ ZUnknown = 105;  // a symbol that is not in the table

// Bond-type code: index into BondSymbol.
using TB = std::uint8_t;
constexpr TB BMin = 1;
constexpr TB BMax = 98;
constexpr TB BUnknown = 98;  // "YY"

// An atom or bond symbol as a record stores it: at most 6 characters, a longer text is cut.
class TS {
public:
  static constexpr std::size_t MaxLen = 6;
  TS() = default;
  TS(std::string_view Text) : FText(Text.substr(0, MaxLen)) {}
  TS(const char* Text) : TS(std::string_view(Text)) {}
  TS(const std::string& Text) : TS(std::string_view(Text)) {}

  const std::string& Str() const { return FText; }
  std::size_t Length() const { return FText.size(); }
  bool Empty() const { return FText.empty(); }
  operator std::string_view() const { return FText; }

  friend bool operator==(const TS& A, std::string_view B) { return A.FText == B; }

private:
  std::string FText;
};

using APrp = std::vector<double>;        // real-valued properties, from 0
using AByt = std::vector<std::uint8_t>;  // byte-valued properties, from 0

struct RAtom {
  TZ Z = 0;  // AtomSymbol index; ZUnknown when the symbol is not in the table
  TS S;      // symbol as read, trimmed
  double W = 0;  // weight; nothing reads it
  APrp P;
  AByt I;
};
using PRAtom = RAtom*;

struct RBond {
  TB B = 0;           // BondSymbol index
  TS S;               // BondSymbol[B]
  std::int32_t H = 0;  // second atom number of the bond line (head)
  std::int32_t T = 0;  // first atom number of the bond line (tail)
  APrp P;
  AByt I;
};
using PRBond = RBond*;

// Kinds of data S-group the molecule base recognises.
enum class EDynWrd : std::int32_t {
  extrabond = 0,
  dynbond = 1,
  dynbondstereo = 2,
  bondstereo = 3,
  atomstereo = 4,
  dyncharge = 5,
  dynradical = 6,
  dynisotope = 7,
  dynatom = 8,
  unk = 9,
};

// Indexed 1 .. ZMax; entry 0 is empty and never a code.
extern const std::array<std::string_view, ZMax + 1> AtomSymbol;
// Indexed 1 .. BMax; entry 0 is empty and never a code.
extern const std::array<std::string_view, BMax + 1> BondSymbol;

// The code of an atom symbol (exact, case-sensitive); ZUnknown with a warning line on
// standard output when the symbol is not one of entries 1 to 104.
TZ AtomSymbolToInt(std::string_view Str);

// The kind named by an S-group data-field name (exact); EDynWrd::unk otherwise.
EDynWrd StringToEDynWrd(std::string_view S);
