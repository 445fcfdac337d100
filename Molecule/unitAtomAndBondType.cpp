/*
 * Defines the two tables that turn atom and bond codes into their symbols, plus the reverse
 * lookups by text. Each lookup scans a fixed table from the front and returns on the first exact
 * match, so a code is simply a position in its table. An atom symbol that is not found yields
 * ZUnknown after a warning line; an S-group name that is not found yields EDynWrd::unk.
 */
#include "Molecule/unitAtomAndBondType.h"

#include "Platform/StdOut.h"

// Position is the code: entry Z holds the symbol of atomic number Z for 1 to 103, so the array
// needs ZMax + 1 entries with entry 0 unused. "*" at 104 is a symbol that can be matched, while
// "XX" at 105 is the unknown code.
const std::array<std::string_view, ZMax + 1> AtomSymbol = {
    "",
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne",  // 1 .. 10
    "Na", "Mg", "Al", "Si", "P",  "S",  "Cl", "Ar", "K",  "Ca",  // 11 .. 20
    "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn",  // 21 .. 30
    "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr",  // 31 .. 40
    "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn",  // 41 .. 50
    "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd",  // 51 .. 60
    "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb",  // 61 .. 70
    "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg",  // 71 .. 80
    "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th",  // 81 .. 90
    "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm",  // 91 .. 100
    "Md", "No", "Lr",                                            // 101 .. 103
    "*",  "XX",                                                  // 104, 105
};

// Entry B is the text of bond code B. Entries 14 and 18 share "c", entries 65 and 77 share "e>z",
// and 98 "YY" is BUnknown.
const std::array<std::string_view, BMax + 1> BondSymbol = {
    "",
    "-",   "=",   "+",   "*",   "5",   "6",   "7",   "?",   "_",   ".",   ":",   "#",  // 1 .. 12
    "h",   "c",   "n",   "u",   "m",   "c",   "e",   "z",   "s",   "a",                // 13 .. 22
    "0>1", "0>2", "0>3", "0>4", "0>c", "0>h",                                           // 23 .. 28
    "1>0", "2>0", "3>0", "4>0", "c>0", "h>0",                                           // 29 .. 34
    "1>2", "1>3", "1>4", "1>c", "1>h",                                                  // 35 .. 39
    "2>1", "2>3", "2>4", "2>c",                                                         // 40 .. 43
    "3>1", "3>2", "3>4", "3>c",                                                         // 44 .. 47
    "4>1", "4>2", "4>3",                                                                // 48 .. 50
    "c>1", "c>2", "c>3", "c>4",                                                         // 51 .. 54
    "h>1",                                                                              // 55
    "n>u", "n>c", "n>e", "n>z", "n>s", "n>a",                                           // 56 .. 61
    "u>n", "u>c", "u>e", "e>z", "u>s", "u>a",                                           // 62 .. 67
    "c>n", "c>u", "c>e", "c>z", "c>s", "c>a",                                           // 68 .. 73
    "e>n", "e>u", "e>c", "e>z", "e>s", "e>a",                                           // 74 .. 79
    "z>n", "z>u", "z>c", "z>e", "z>s", "z>a",                                           // 80 .. 85
    "s>n", "s>u", "s>c", "s>e", "s>z", "s>a",                                           // 86 .. 91
    "a>n", "a>u", "a>c", "a>e", "a>z", "a>s",                                           // 92 .. 97
    "YY",                                                                               // 98
};

// Scans entries 1 to 104 in order. For a text with no match, such as "CL", it writes one warning
// line and returns 105; case and spaces count in the comparison.
TZ AtomSymbolToInt(std::string_view Str) {
  // Entry 105 ("XX") is the fallback, never a match.
  for (int Z = ZMin; Z < ZUnknown; ++Z)
    if (AtomSymbol[Z] == Str) return static_cast<TZ>(Z);
  // The symbol goes into the message verbatim, so an empty text gives "atom ." and " C" gives
  // "atom  C."; WriteLnStdOut ends the line.
  std::string Line = "WARNING: unable to parse atom ";
  Line += Str;
  Line += '.';
  WriteLnStdOut(Line);
  return ZUnknown;
}

// Scans the nine names in order and returns the kind paired with the first exact match. The name
// "unk" is not in the list, but it still yields unk through the fallback.
EDynWrd StringToEDynWrd(std::string_view S) {
  static constexpr std::pair<std::string_view, EDynWrd> Names[] = {
      {"extrabond", EDynWrd::extrabond},   {"dynbond", EDynWrd::dynbond},
      {"dynbondstereo", EDynWrd::dynbondstereo}, {"bondstereo", EDynWrd::bondstereo},
      {"atomstereo", EDynWrd::atomstereo}, {"dyncharge", EDynWrd::dyncharge},
      {"dynradical", EDynWrd::dynradical}, {"dynisotope", EDynWrd::dynisotope},
      {"dynatom", EDynWrd::dynatom},
  };
  for (const auto& [Name, Kind] : Names)
    if (Name == S) return Kind;
  return EDynWrd::unk;
}
