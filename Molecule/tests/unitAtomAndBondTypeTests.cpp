/*
 * Checks the atom and bond symbol tables, both entry by entry and as a whole. It also checks the
 * lookups from text to code, along with the warning text they print, and the six-character cut of
 * symbol records. Each test walks a table of cases. Lookups that print run inside StdOutOf, so
 * their standard-output text can be compared exactly.
 */
#include <gtest/gtest.h>

#include <string>

#include "Molecule/tests/MoleculeTestUtil.h"
#include "Molecule/unitAtomAndBondType.h"

using moltest::StdOutOf;

namespace {

TEST(AtomSymbolTest, Table) {
  struct TCase {
    int Z;
    const char* Symbol;
  };
  // The spot checks span the ends of each row of the table, the lanthanides at 57 and 71, the last
  // element at 103, and the two non-element entries: 104 "*" and 105 "XX".
  const TCase Cases[] = {{1, "H"},   {2, "He"},  {3, "Li"},  {6, "C"},   {7, "N"},   {8, "O"},   {17, "Cl"},
                         {26, "Fe"}, {35, "Br"}, {53, "I"},  {54, "Xe"}, {57, "La"}, {71, "Lu"}, {79, "Au"},
                         {86, "Rn"}, {92, "U"},  {100, "Fm"}, {102, "No"}, {103, "Lr"}, {104, "*"}, {105, "XX"}};
  for (const auto& C : Cases) EXPECT_EQ(AtomSymbol[C.Z], C.Symbol) << C.Z;
  for (int Z = ZMin; Z <= ZMax; ++Z) {
    const auto S = AtomSymbol[Z];
    ASSERT_FALSE(S.empty()) << Z;
    EXPECT_LE(S.size(), 2u) << Z;
    // Only the element entries 1 to 103 must be a capital followed by an optional lowercase
    // letter. Entries 104 "*" and 105 "XX" are exempt from that shape but still take part in the
    // length and uniqueness checks.
    if (Z <= 103) {
      EXPECT_TRUE(S[0] >= 'A' && S[0] <= 'Z') << Z;
      if (S.size() == 2) {
        EXPECT_TRUE(S[1] >= 'a' && S[1] <= 'z') << Z;
      }
    }
    // Pairwise check against every earlier entry. AtomSymbolToInt returns the first match, so a
    // repeated symbol would always map to the lower code; every entry from ZMin to ZMax must
    // differ.
    for (int Other = ZMin; Other < Z; ++Other) EXPECT_NE(AtomSymbol[Other], S) << Z << " and " << Other;
  }
}

TEST(AtomSymbolTest, ToIntAndWarning) {
  struct TCase {
    std::string Symbol;
    int Z;
    const char* Output;
  };
  // Anything other than an exact, case-sensitive entry from 1 to 104 falls to 105 with a warning
  // line. "CL" and "cl" differ in case from "Cl", " C" keeps its leading space, and "XX" is never
  // matched even though it is entry 105.
  const TCase Cases[] = {
      {"Cl", 17, ""},
      {"C", 6, ""},
      {"Lr", 103, ""},
      {"*", 104, ""},
      {"CL", 105, "WARNING: unable to parse atom CL.\n"},
      {"cl", 105, "WARNING: unable to parse atom cl.\n"},
      {"XX", 105, "WARNING: unable to parse atom XX.\n"},
      {"", 105, "WARNING: unable to parse atom .\n"},
      {" C", 105, "WARNING: unable to parse atom  C.\n"},
      {"R#", 105, "WARNING: unable to parse atom R#.\n"},
  };
  for (const auto& C : Cases) {
    TZ Got = 0;
    // StdOutOf captures what the lookup writes, so a matched symbol is shown to print nothing. The
    // expected warnings end in a newline because the text is written as a whole line.
    const std::string Out = StdOutOf([&] { Got = AtomSymbolToInt(C.Symbol); });
    EXPECT_EQ(Got, C.Z) << "\"" << C.Symbol << "\"";
    EXPECT_EQ(Out, C.Output) << "\"" << C.Symbol << "\"";
  }
}

TEST(BondSymbolTest, Table) {
  struct TCase {
    int B;
    const char* Symbol;
  };
  // The cases cover both ends of each group in the table and the fallback "YY" at BMax.
  const TCase Cases[] = {{1, "-"},   {2, "="},   {3, "+"},   {4, "*"},   {8, "?"},   {9, "_"},   {10, "."},
                         {11, ":"},  {12, "#"},  {13, "h"},  {14, "c"},  {18, "c"},  {22, "a"},  {23, "0>1"},
                         {28, "0>h"}, {29, "1>0"}, {34, "h>0"}, {35, "1>2"}, {39, "1>h"}, {40, "2>1"}, {43, "2>c"},
                         {44, "3>1"}, {47, "3>c"}, {48, "4>1"}, {50, "4>3"}, {51, "c>1"}, {54, "c>4"}, {55, "h>1"},
                         {56, "n>u"}, {61, "n>a"}, {62, "u>n"}, {65, "e>z"}, {67, "u>a"}, {68, "c>n"}, {73, "c>a"},
                         {74, "e>n"}, {77, "e>z"}, {79, "e>a"}, {80, "z>n"}, {85, "z>a"}, {86, "s>n"}, {91, "s>a"},
                         {92, "a>n"}, {97, "a>s"}, {98, "YY"}};
  for (const auto& C : Cases) EXPECT_EQ(BondSymbol[C.B], C.Symbol) << C.B;
  for (int B = BMin; B <= BMax; ++B) {
    ASSERT_FALSE(BondSymbol[B].empty()) << B;
    EXPECT_LE(BondSymbol[B].size(), 3u) << B;
  }
  // Exactly the two documented symbols stand twice.
  for (int B = BMin; B <= BMax; ++B)
    for (int Other = BMin; Other < B; ++Other)
      if (BondSymbol[B] == BondSymbol[Other]) {
        // Entries 14 and 18 are both "c", and entries 65 and 77 are both "e>z". Any other pair
        // with the same text fails here.
        EXPECT_TRUE((Other == 14 && B == 18) || (Other == 65 && B == 77)) << Other << " and " << B;
      }
}

TEST(DynWrdTest, StringToEDynWrd) {
  struct TCase {
    std::string Name;
    EDynWrd Kind;
  };
  // Names must match exactly: a capital letter, a space on either side, or a bare prefix such as
  // "dyn" gives unk.
  const TCase Cases[] = {
      {"extrabond", EDynWrd::extrabond},   {"dynbond", EDynWrd::dynbond},
      {"dynbondstereo", EDynWrd::dynbondstereo}, {"bondstereo", EDynWrd::bondstereo},
      {"atomstereo", EDynWrd::atomstereo}, {"dyncharge", EDynWrd::dyncharge},
      {"dynradical", EDynWrd::dynradical}, {"dynisotope", EDynWrd::dynisotope},
      {"dynatom", EDynWrd::dynatom},       {"Dynbond", EDynWrd::unk},
      {" dynbond", EDynWrd::unk},          {"dynbond ", EDynWrd::unk},
      {"", EDynWrd::unk},                  {"dyn", EDynWrd::unk},
  };
  for (const auto& C : Cases) EXPECT_EQ(StringToEDynWrd(C.Name), C.Kind) << "\"" << C.Name << "\"";
  // Both the numeric values and the names are pinned: extrabond is 0, dynatom 8 and unk 9, with a
  // 4-byte size matching the int32 base the header declares.
  EXPECT_EQ(static_cast<int>(EDynWrd::extrabond), 0);
  EXPECT_EQ(static_cast<int>(EDynWrd::dynatom), 8);
  EXPECT_EQ(static_cast<int>(EDynWrd::unk), 9);
  EXPECT_EQ(sizeof(EDynWrd), 4u);
}

TEST(SymbolTextTest, CutToSixCharacters) {
  EXPECT_EQ(TS("Cl").Str(), "Cl");
  EXPECT_EQ(TS("ABCDEF").Str(), "ABCDEF");
  // Eight characters go in and the first six are kept, so "ABCDEFGH" becomes "ABCDEF"; an empty
  // text stays empty.
  EXPECT_EQ(TS("ABCDEFGH").Str(), "ABCDEF");
  EXPECT_TRUE(TS("").Empty());
  EXPECT_TRUE(TS("Br") == "Br");
}

}  // namespace
