/*
 * Checks the graphic molecule reader. Atom records get three reals for x, y and z and 16 bytes:
 * byte 0 is the atom-block charge code, bytes 1 to 4 the label colour and byte 5 the font size.
 * Bond records get 11 bytes, with byte 0 the stereo code. Tests cover this layout across create,
 * `Clear` and reads, and building arcs from bond lines. They also cover atom and charge fields,
 * font colour conversion, error text with source and a cleaned-up record name, and geometry
 * helpers for extents, centring and scaling. Real SD files from test data are read as well.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Molecule/UnitMoleculeGraphic.h"
#include "Molecule/tests/MoleculeTestUtil.h"

using namespace moltest;

namespace {

std::unique_ptr<TMoleculeGraphic> NewMol() { return std::make_unique<TMoleculeGraphic>(); }

// Atoms sit on the x axis at 0 to N-1.
std::vector<TAtomSpec> Carbons(int N) {
  std::vector<TAtomSpec> A;
  for (int I = 0; I < N; ++I) A.push_back({double(I), 0, 0, "C"});
  return A;
}

std::vector<NODE> TargetsOf(const TMoleculeGraphic& Mol, NODE X) {
  std::vector<NODE> T;
  // Atom X's arcs run from `Lire_Head(X)` up to `Lire_Head(X+1)` - 1, so walking that range lists
  // its targets.
  for (ARCNUM K = Mol.Lire_Head(X); K < Mol.Lire_Head(static_cast<NODE>(X + 1)); ++K) T.push_back(Mol.Lire_Succ(K));
  return T;
}

// The layout must hold after construction, `Clear`, every read and every failed read.
void ExpectLayout(const TMoleculeGraphic& Mol) {
  EXPECT_EQ(Mol.APrpSze(), 3);
  EXPECT_EQ(Mol.ABytSze(), 16);
  EXPECT_EQ(Mol.BPrpSze(), 0);
  EXPECT_EQ(Mol.BBytSze(), 11);
  EXPECT_EQ(Mol.AFontOffset(), 0);
  EXPECT_EQ(Mol.AStyleOffset(), 5);
  EXPECT_EQ(Mol.BStyleOffset(), 0);
  EXPECT_EQ(Mol.DefaultFontSize(), 10);
  EXPECT_EQ(Mol.DefaultFontCol(), ColBlack);
}

TEST(GraphicLayoutTest, AfterCreateClearAndReads) {
  auto Mol = NewMol();
  ExpectLayout(*Mol);
  EXPECT_EQ(Mol->MolName(), "NoName");
  Mol->Clear();
  ExpectLayout(*Mol);
  Mol->LoadSDF(Record("a", Carbons(2), {{1, 2, 1}}));
  // A second read keeps the layout, and each atom gets three reals while bonds get none.
  Mol->LoadSDF(Record("b", Carbons(2), {{1, 2, 1}}));
  ExpectLayout(*Mol);
  EXPECT_EQ(Mol->GetAtom(1)->P.size(), 3u);
  EXPECT_EQ(Mol->GetAtom(1)->I.size(), 16u);
  EXPECT_EQ(Mol->GetBond(1)->I.size(), 11u);
  EXPECT_TRUE(Mol->GetBond(1)->P.empty());
}

TEST(GraphicReaderTest, EmptyAndV3000Records) {
  const TStringList Cases[] = {
      Lines({"nothing", "", "", "  0  0  0  0  0  0  0  0  0  0999 V2000", "M  END"}),
      Lines({"v3000", "", "", "  0  0  0     0  0            999 V3000", "M  V30 BEGIN CTAB",
             "M  V30 COUNTS 2 1 0 0 0", "M  V30 END CTAB", "M  END"}),
  };
  for (const auto& L : Cases) {
    auto Mol = NewMol();
    Mol->LoadSDF(Record("old", Carbons(3), {{1, 2, 1}, {2, 3, 1}}));
    Mol->LoadSDF(L);
    EXPECT_EQ(Mol->MolName(), L[0]);
    EXPECT_EQ(Mol->Lire_NX(), 0);
    EXPECT_EQ(Mol->Lire_M(), 0u);
    EXPECT_EQ(Mol->Lire_Head(1), 1u);
    EXPECT_EQ(Mol->GetAtom(1), nullptr);
    EXPECT_EQ(Mol->DimX(), 0.0);
  }
}

TEST(GraphicReaderTest, BenzeneArcs) {
  std::vector<TBondSpec> Ring;
  for (int I = 1; I <= 6; ++I) Ring.push_back({I, I % 6 + 1, I % 2 ? 2 : 1});
  auto Mol = NewMol();
  Mol->LoadSDF(Record("benzene", Carbons(6), Ring));
  ASSERT_EQ(Mol->Lire_M(), 12u);
  const std::vector<std::vector<NODE>> Want = {{2, 6}, {1, 3}, {2, 4}, {3, 5}, {4, 6}, {1, 5}};
  for (NODE X = 1; X <= 6; ++X) {
    // With two arcs per atom, atom X's arcs start at 2X - 1, and `Lire_Head(7)` is the arc count
    // plus 1, which is 13.
    EXPECT_EQ(Mol->Lire_Head(X), 2u * X - 1) << X;
    EXPECT_EQ(TargetsOf(*Mol, X), Want[X - 1]) << X;
  }
  EXPECT_EQ(Mol->Lire_Head(7), 13u);
  // Arc 1 is 1->2 and arc 3 is 2->1.
  EXPECT_EQ(Mol->GetBond(1), Mol->GetBond(3));
  EXPECT_EQ(Mol->GetBond(1)->B, 2);
  EXPECT_EQ(Mol->FindBond(6, 1)->B, 1);
  EXPECT_EQ(Mol->FindBond(6, 1)->T, 6);
  EXPECT_EQ(Mol->FindBond(6, 1)->H, 1);
  ExpectWellFormed(*Mol);
}

TEST(GraphicReaderTest, BondLinesThatDoNotMakeArcs) {
  struct TCase {
    const char* What;
    std::vector<TBondSpec> Bonds;
    ARCNUM Arcs;
    NODE Loops;
  };
  // A later line for the same pair replaces the earlier, a self-bond gives one arc and one loop,
  // and atom numbers 0 or above the atom count are skipped without an error. 999 is still inside
  // the 0 to 1000 range check.
  const TCase Cases[] = {
      {"later line for the same pair replaces the earlier", {{1, 2, 1}, {2, 1, 2}}, 2, 0},
      {"a self-bond is one arc", {{1, 2, 1}, {2, 2, 1}}, 3, 1},
      {"atom 0 is left out", {{0, 1, 1}, {1, 2, 1}}, 2, 0},
      {"atom beyond the count is left out", {{1, 4, 1}, {3, 999, 1}, {2, 3, 1}}, 2, 0},
  };
  for (const auto& C : Cases) {
    auto Mol = NewMol();
    Mol->LoadSDF(Record("pairs", Carbons(3), C.Bonds));
    EXPECT_EQ(Mol->Lire_M(), C.Arcs) << C.What;
    EXPECT_EQ(Mol->GraphLoops(), C.Loops) << C.What;
    ExpectWellFormed(*Mol);
  }
  auto Mol = NewMol();
  // The fourth spec field is the stereo code. The second line for the pair replaces type, symbol,
  // tail and stereo alike.
  Mol->LoadSDF(Record("pairs", Carbons(2), {{1, 2, 1, 1}, {2, 1, 2, 0}}));
  const PRBond B = Mol->FindBond(1, 2);
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->B, 2);
  EXPECT_EQ(B->S, "=");
  EXPECT_EQ(B->T, 2);
  EXPECT_EQ(B->I[0], 0);
}

TEST(GraphicReaderTest, AtomLineFields) {
  auto Mol = NewMol();
  // The fifth atom field is the charge code. The unknown symbol Q is read with a warning and gets
  // Z = 105.
  auto L = Record("fields", {{-1.25, 2.5, 0.125, "Cl", 0}, {0, 0, 0, "Q", 3}}, {{1, 2, 1, 6, 4}});
  std::string Out = StdOutOf([&] { Mol->LoadSDF(L); });
  EXPECT_EQ(Out, "WARNING: unable to parse atom Q.\n");
  const PRAtom Cl = Mol->GetAtom(1);
  EXPECT_EQ(Cl->S, "Cl");
  EXPECT_EQ(Cl->Z, 17);
  EXPECT_EQ(Cl->P, (APrp{-1.25, 2.5, 0.125}));
  EXPECT_EQ(Cl->W, 0.0);
  // Chlorine has charge code 0, colour bytes 0, 127, 0, 255 and font size 10, and its last ten
  // bytes are zero.
  EXPECT_EQ(AByt(Cl->I.begin(), Cl->I.begin() + 6), (AByt{0, 0, 127, 0, 255, 10}));
  EXPECT_EQ(AByt(Cl->I.begin() + 6, Cl->I.end()), AByt(10, 0));
  TMolColor Col;
  std::uint8_t Size = 0;
  Mol->GetAtomFont(1, Col, Size);
  // `GetAtomFont` widens each stored byte by repeating it, so 0x7F becomes 0x7F7F and 0xFF becomes
  // 0xFFFF.
  EXPECT_EQ(Col, (TMolColor{0, 0x7F7F, 0, 0xFFFF}));
  EXPECT_EQ(Size, 10);
  const PRAtom Q = Mol->GetAtom(2);
  EXPECT_EQ(Q->Z, 105);
  EXPECT_EQ(Q->I[0], 3);
  EXPECT_EQ(AByt(Q->I.begin() + 1, Q->I.begin() + 5), (AByt{0, 0, 0, 255}));
  const PRBond B = Mol->GetBond(1);
  EXPECT_EQ(B->I[0], 6);                     // stereo code
  // `IntToTB` folds type 1 with centre 4 into code 14, whose symbol is "c".
  EXPECT_EQ(B->B, 14);                       // single bond, reacting centre 4
  EXPECT_EQ(B->S, "c");
  EXPECT_EQ(AByt(B->I.begin() + 1, B->I.end()), AByt(10, 0));
}

// Elements not listed here, such as Na and Se, get carbon's black label.
TEST(GraphicReaderTest, LabelColourBySymbol) {
  struct TCase {
    const char* Symbol;
    AByt Bytes;
  };
  const TCase Cases[] = {
      {"C", {0, 0, 0, 255}},       {"N", {0, 0, 255, 255}},   {"O", {255, 0, 0, 255}},   {"S", {127, 127, 0, 255}},
      {"P", {255, 0, 255, 255}},   {"F", {0, 255, 0, 255}},   {"Cl", {0, 127, 0, 255}},  {"Br", {127, 0, 0, 255}},
      {"I", {127, 0, 127, 255}},   {"H", {0, 127, 127, 255}}, {"Na", {0, 0, 0, 255}},    {"Se", {0, 0, 0, 255}},
  };
  std::vector<TAtomSpec> Atoms;
  for (const auto& C : Cases) Atoms.push_back({0, 0, 0, C.Symbol});
  auto Mol = NewMol();
  Mol->LoadSDF(Record("colours", Atoms, {}));
  for (size_t I = 0; I < std::size(Cases); ++I) {
    const auto& Bytes = Mol->GetAtom(static_cast<NODE>(I + 1))->I;
    EXPECT_EQ(AByt(Bytes.begin() + 1, Bytes.begin() + 5), Cases[I].Bytes) << Cases[I].Symbol;
  }
}

TEST(GraphicReaderTest, AtomFontStoresEightBits) {
  auto Mol = NewMol();
  Mol->LoadSDF(Record("font", Carbons(1), {}));
  // `SetAtomFont` stores one byte per component. 0x8000 is stored as 127 and reads back as 0x7F7F,
  // while 0x00FF and 0x0100 both drop to 0.
  Mol->SetAtomFont(Mol->GetAtom(1), TMolColor{0x8000, 0xFFFF, 0x00FF, 0x0100}, 24);
  TMolColor Col;
  std::uint8_t Size = 0;
  Mol->GetAtomFont(Mol->GetAtom(1), Col, Size);
  EXPECT_EQ(Col, (TMolColor{0x7F7F, 0xFFFF, 0, 0}));
  EXPECT_EQ(Size, 24);
  EXPECT_EQ(Mol->GetAtom(1)->I[1], 127);
}

TEST(ChargeTest, SDFChargeToInt) {
  // Atom-block codes 1 to 7 mean +3 down to -3 with 4 as 0. Codes 0, 8, 9 and 255 give 0.
  const int Want[] = {0, 3, 2, 1, 0, -1, -2, -3, 0, 0};
  for (int C = 0; C <= 9; ++C) EXPECT_EQ(SDFChargeToInt(static_cast<std::uint8_t>(C)), Want[C]) << C;
  EXPECT_EQ(SDFChargeToInt(255), 0);
}

std::vector<int> ChargeCodes(const TMoleculeGraphic& Mol) {
  std::vector<int> C;
  // Byte 0 of each atom record holds its charge code.
  for (NODE A = 1; A <= Mol.Lire_NX(); ++A) C.push_back(Mol.GetAtom(A)->I[0]);
  return C;
}

TEST(ChargeTest, AtomBlockCodesAndChargeLines) {
  const std::vector<TAtomSpec> Atoms = {{0, 0, 0, "N", 3}, {1, 0, 0, "O", 5}, {2, 0, 0, "C", 4}, {3, 0, 0, "C", 0}};
  struct TCase {
    const char* What;
    std::vector<std::string> Tail;
    std::vector<int> Codes;
  };
  // Any "M  CHG" line discards all atom-block codes, so atoms it does not name get 0. Charges are
  // turned into block codes, +1 into 3 and -1 into 5, while 0 and values outside -3 to 3 give 0.
  // Lines after "M  END" or "$$$$" are not read, a count larger than the pairs present reads only
  // the pairs present, and a record without an end line is read to its last line.
  const TCase Cases[] = {
      {"atom block only", {"M  END"}, {3, 5, 4, 0}},
      {"one charge line supersedes the block", {"M  CHG  1   4   1", "M  END"}, {0, 0, 0, 3}},
      {"every charge code", {"M  CHG  4   1   3   2   2   3  -2   4  -3", "M  END"}, {1, 2, 6, 7}},
      {"several lines; outside -3..3 and zero give 0",
       {"M  CHG  2   1  -1   2   4", "M  RAD  1   3   2", "M  CHG  2   3   0   4  -9", "M  END"},
       {5, 0, 0, 0}},
      {"atom numbers outside the molecule are ignored", {"M  CHG  2   9   1   0  -1", "M  END"}, {0, 0, 0, 0}},
      {"lines after the end line are data", {"M  END", "M  CHG  1   1  -1"}, {3, 5, 4, 0}},
      {"lines after the separator belong to the next record", {"$$$$", "M  CHG  1   1  -1"}, {3, 5, 4, 0}},
      {"count larger than the pairs on the line", {"M  CHG  8   2   1", "M  END"}, {0, 3, 0, 0}},
      {"record without an end line", {"M  CHG  1   1   2"}, {2, 0, 0, 0}},
  };
  for (const auto& C : Cases) {
    auto Mol = NewMol();
    Mol->LoadSDF(Record("charges", Atoms, {{1, 2, 1}}, C.Tail));
    EXPECT_EQ(ChargeCodes(*Mol), C.Codes) << C.What;
  }
  auto Mol = NewMol();
  // A charge field that does not convert takes the fatal path and empties the molecule.
  EXPECT_EQ(FatalText([&] { Mol->LoadSDF(Record("bad charge", Atoms, {}, {"M  CHG  1   1  +x"})); }),
            "exit 1: ERROR: reading sdf entry bad charge");
  EXPECT_EQ(Mol->Lire_NX(), 0);
}

TEST(GraphicReaderTest, ShortRecords) {
  auto Ends = Record("short", Carbons(2), {}, {});
  // The counts line claims 3 atoms, but the record ends after two atom lines.
  Ends[3] = CountsLine(3, 0);
  auto GoesOn = Record("goes on", Carbons(2), {}, {"M  END", "$$$$"});
  // Here "M  END" stands where the third atom line should be, so a field conversion fails instead
  // of the list running out.
  GoesOn[3] = CountsLine(3, 0);
  auto NoBonds = Record("no bonds", Carbons(2), {}, {});
  // The counts line claims one bond, but no bond lines follow.
  NoBonds[3] = CountsLine(2, 1);

  auto Mol = NewMol();
  struct TCase {
    const TStringList& Lines;
    std::string Error, Fatal;
  };
  const TCase Cases[] = {
      {Ends, "List index (6) out of bounds", "<no exit>"},
      {NoBonds, "List index (6) out of bounds", "<no exit>"},
      {GoesOn, "<no error>", "exit 1: ERROR: reading sdf entry goes on"},
      {Lines({"name only"}), "List index (3) out of bounds", "<no exit>"},
  };
  for (const auto& C : Cases) {
    Mol->LoadSDF(Record("previous", Carbons(3), {{1, 2, 1}, {2, 3, 2}}));
    std::string Fatal = "<no exit>";
    // `FatalText` is nested in `ErrorText` so each case reports whichever kind happens, with "<no
    // exit>" and "<no error>" marking the other.
    const std::string Error = ErrorText([&] { Fatal = FatalText([&] { Mol->LoadSDF(C.Lines); }); });
    EXPECT_EQ(Error, C.Error) << C.Lines[0];
    EXPECT_EQ(Fatal, C.Fatal) << C.Lines[0];
    EXPECT_EQ(Mol->Lire_NX(), 0) << C.Lines[0];
    EXPECT_EQ(Mol->Lire_M(), 0u) << C.Lines[0];
    EXPECT_EQ(Mol->GetAtom(1), nullptr) << C.Lines[0];
    // A failed read also resets the name to "NoName" and keeps the layout.
    EXPECT_EQ(Mol->MolName(), "NoName") << C.Lines[0];
    ExpectLayout(*Mol);
  }
}

TEST(GraphicReaderTest, FailuresNameTheFileAndTheRecord) {
  auto Short = Record("short", Carbons(2), {}, {});
  Short[3] = CountsLine(3, 0);
  auto BadX = Record("bad x", Carbons(2), {});
  // A comma in the x field makes its conversion fail.
  BadX[4] = "    1,2000" + BadX[4].substr(10);
  const auto BadCharge = Record("bad charge", Carbons(1), {}, {"M  CHG  1   1  +x"});
  auto BadCount = Lines({"neg", "", "", " -1  0"});
  struct TCase {
    const TStringList& Lines;
    std::string Error, Fatal;  // the text after the record name or the list error
  };
  const TCase Cases[] = {
      {Short, "List index (6) out of bounds", "<no exit>"},
      {BadX, "<no error>", "exit 1: ERROR: reading sdf entry bad x"},
      {BadCharge, "<no error>", "exit 1: ERROR: reading sdf entry bad charge"},
      {BadCount, "ERROR: reading sdf entry neg: atom count -1 outside 0 to 999", "<no exit>"},
  };
  struct TSource {
    std::string File;
    int Record;
    std::string Where;
  };
  const TSource Sources[] = {
      {"/data/mols.sdf", 12, " (file \"/data/mols.sdf\", record 12)"},
      {"", 3, " (record 3)"},
      {"mols.sdf", 0, " (file \"mols.sdf\")"},
      {"", 0, ""},
  };
  auto Mol = NewMol();
  for (const auto& S : Sources) {
    Mol->SetSource(S.File, S.Record);
    for (const auto& C : Cases) {
      SCOPED_TRACE(C.Lines[0] + S.Where);
      std::string Fatal = "<no exit>";
      const std::string Error = ErrorText([&] { Fatal = FatalText([&] { Mol->LoadSDF(C.Lines); }); });
      // The source suffix follows the message for both failure kinds.
      EXPECT_EQ(Error, C.Error == "<no error>" ? C.Error : C.Error + S.Where);
      EXPECT_EQ(Fatal, C.Fatal == "<no exit>" ? C.Fatal : C.Fatal + S.Where);
      EXPECT_EQ(Mol->Lire_NX(), 0);
    }
  }
  // The source stays until it is set again; Clear keeps it.
  Mol->SetSource("a.sdf", 2);
  Mol->Clear();
  EXPECT_EQ(Mol->SourceText(), " (file \"a.sdf\", record 2)");
  Mol->LoadSDF(Record("fine", Carbons(2), {{1, 2, 1}}));
  EXPECT_EQ(Mol->Lire_M(), 2u);
}

TEST(GraphicReaderTest, MessagesShowOnlyPrintableCharactersOfTheName) {
  const std::string Long(100, 'n');
  struct TCase {
    std::string Name, Shown;
  };
  // Non-printable bytes, embedded NULs, tabs, stray bytes and C1 controls are dropped from the
  // name, and complete UTF-8 sequences are kept. A name longer than 80 characters is cut to 80 and
  // followed by "...".
  const TCase Cases[] = {
      {std::string("\x7f" "ELF\x02\x01\x01\0\0", 9), "ELF"},
      {"beta \xce\xb2-carotene", "beta \xce\xb2-carotene"},  // whole UTF-8 sequences stay
      {"bad \xff\xce byte\xc2\x85", "bad  byte"},            // stray bytes and C1 controls go
      {"tab\there", "tabhere"},
      {Long, std::string(80, 'n') + "..."},
  };
  auto Mol = NewMol();
  Mol->SetSource("bin.sdf", 3);
  for (const auto& C : Cases) {
    auto Bad = Record("x", Carbons(2), {});
    Bad[0] = C.Name;
    Bad[4] = "    1,2000" + Bad[4].substr(10);
    EXPECT_EQ(FatalText([&] { Mol->LoadSDF(Bad); }),
              "exit 1: ERROR: reading sdf entry " + C.Shown + " (file \"bin.sdf\", record 3)");
  }
}

TEST(GraphicReaderTest, RecordsOutsideTheTables) {
  struct TCase {
    TStringList Lines;
    const char* Error;
  };
  // Range checks apply on any bond line, so a bad head on the second line still fails and empties
  // the molecule.
  const TCase Cases[] = {
      {Lines({"neg atoms", "", "", "-12  0"}), "ERROR: reading sdf entry neg atoms: atom count -12 outside 0 to 999"},
      {Lines({"neg bonds", "", "", "  0 -1"}), "ERROR: reading sdf entry neg bonds: bond count -1 outside 0 to 49950"},
      {Record("neg atom number", Carbons(2), {{-1, 2, 1}}),
       "ERROR: reading sdf entry neg atom number: bond 1 names atom -1, outside 0 to 1000"},
      {Record("neg head", Carbons(2), {{1, 2, 1}, {2, -99, 1}}),
       "ERROR: reading sdf entry neg head: bond 2 names atom -99, outside 0 to 1000"},
  };
  auto Mol = NewMol();
  for (const auto& C : Cases) {
    EXPECT_EQ(ErrorText([&] { Mol->LoadSDF(C.Lines); }), C.Error);
    EXPECT_EQ(Mol->Lire_NX(), 0);
    EXPECT_EQ(Mol->Lire_M(), 0u);
  }
  Mol->LoadSDF(Record("fine", Carbons(2), {{1, 2, 1}}));
  EXPECT_EQ(Mol->Lire_M(), 2u);
}

TEST(GraphicReaderTest, TextRecordUsesTheGraphicReader) {
  auto Mol = NewMol();
  // Text input goes through the graphic reader, so coordinates are read and the graphic layout is
  // kept.
  Mol->LoadSDFString(Record("text", {{1.5, -2, 0, "O"}}, {}).Text());
  EXPECT_EQ(Mol->GetX(1), 1.5);
  EXPECT_EQ(Mol->GetY(1), -2.0);
  ExpectLayout(*Mol);
}

TEST(GeometryTest, ExtentsAndScale) {
  auto Mol = NewMol();
  // `DimX` and `DimY` are the max minus min of the coordinates, so one atom gives 0.
  Mol->LoadSDF(Record("one", {{5, 7, 0, "C"}}, {}));
  EXPECT_EQ(Mol->DimX(), 0.0);
  EXPECT_EQ(Mol->DimY(), 0.0);

  Mol->LoadSDF(Record("two", {{0, 1, 4, "C"}, {2, 3, 8, "C"}}, {{1, 2, 1}}));
  EXPECT_EQ(Mol->DimX(), 2.0);
  // Scaling is about the centre. x of 0 and 2 around 1 become -1 and 3, y of 1 and 3 around 2
  // become 0 and 4, and z is left alone by factor 1.
  Mol->Scale(2, 2, 1);
  EXPECT_EQ(Mol->GetX(1), -1.0);
  EXPECT_EQ(Mol->GetX(2), 3.0);
  EXPECT_EQ(Mol->GetY(1), 0.0);
  EXPECT_EQ(Mol->GetY(2), 4.0);
  EXPECT_EQ(Mol->GetZ(1), 4.0);
  EXPECT_EQ(Mol->GetZ(2), 8.0);
  EXPECT_EQ(Mol->DimX(), 4.0);
  EXPECT_EQ(Mol->DimY(), 4.0);
}

TEST(GeometryTest, CentreAndTranslation) {
  auto Mol = NewMol();
  Mol->LoadSDF(Record("three", {{0, 0, 0, "C"}, {3, 0, 3, "C"}, {0, 6, -3, "C"}}, {}));
  double GX, GY, GZ;
  // The centre is the mean: x is (0+3+0)/3 = 1, y is 6/3 = 2 and z is 0.
  Mol->GetGeoCenter(GX, GY, GZ);
  EXPECT_EQ(GX, 1.0);
  EXPECT_EQ(GY, 2.0);
  EXPECT_EQ(GZ, 0.0);
  // `Center` shifts every atom by the target minus the old centre, +9 in x and -3 in y. Atom 2's x
  // becomes 12 and atom 3's y becomes 3.
  Mol->Center(10, -1, 0.5);
  Mol->GetGeoCenter(GX, GY, GZ);
  EXPECT_EQ(GX, 10.0);
  EXPECT_EQ(GY, -1.0);
  EXPECT_EQ(GZ, 0.5);
  EXPECT_EQ(Mol->GetX(2), 12.0);
  EXPECT_EQ(Mol->GetY(3), 3.0);
  Mol->SetX(1, -4);
  // The x values are then -4, 12 and 9, so the span is 16.
  EXPECT_EQ(Mol->DimX(), 16.0);

  // Nothing to average: the centre is the origin and nothing moves.
  Mol->Clear();
  // With no atoms the centre is the origin, and `Center` and `Scale` run without error.
  Mol->GetGeoCenter(GX, GY, GZ);
  EXPECT_EQ(GX, 0.0);
  Mol->Center(1, 1, 1);
  Mol->Scale(2, 2, 2);
}

TEST(GeometryTest, OverflowIsARunTimeFailure) {
  auto Mol = NewMol();
  Mol->LoadSDF(Record("far", {{0, 0, 0, "C"}, {0, 0, 0, "C"}}, {}));
  Mol->SetX(1, 1e308);
  Mol->SetX(2, -1e308);
  // 1e308 minus -1e308 exceeds the double range and is reported as a run-time error.
  EXPECT_EQ(ErrorText([&] { Mol->DimX(); }), "Floating point overflow");
  Mol->SetX(2, 1e308);
  double GX, GY, GZ;
  // The sum 1e308 + 1e308 overflows while averaging.
  EXPECT_EQ(ErrorText([&] { Mol->GetGeoCenter(GX, GY, GZ); }), "Floating point overflow");
}

TEST(SDFileTest, HandmadeMultiRecordFile) {
  const auto Records = ReadRecords(std::string(MOLECULE_TEST_DATA_DIR) + "/mixed.sdf");
  ASSERT_EQ(Records.size(), 5u);
  struct TCase {
    const char* Name;
    int Atoms;
    ARCNUM Arcs;
    std::vector<int> Charges;
    const char* Id;
    const char* MW;
  };
  const TCase Cases[] = {
      {"glycine zwitterion", 5, 8, {1, 0, 0, 0, -1}, "1", "75.07"},
      {"toluene", 7, 14, {0, 0, 0, 0, 0, 0, 0}, "2", "92.14"},
      {"(S)-alanine", 6, 10, {0, 0, 0, 0, 0, 0}, "3", "89.09"},
      {"tetramethylammonium chloride", 6, 8, {1, 0, 0, 0, 0, -1}, "4", "109.60"},
      {"sodium acetate", 5, 6, {1, 0, 0, 0, -1}, "5", "82.03"},
  };
  auto Mol = NewMol();
  for (size_t R = 0; R < Records.size(); ++R) {
    const auto& C = Cases[R];
    Mol->LoadSDF(Records[R]);
    EXPECT_EQ(Mol->MolName(), C.Name);
    ASSERT_EQ(Mol->Lire_NX(), C.Atoms) << C.Name;
    EXPECT_EQ(Mol->Lire_M(), C.Arcs) << C.Name;
    ExpectWellFormed(*Mol);
    std::vector<int> Charges;
    // Byte 0 codes are turned back into signed charges for comparison.
    for (NODE A = 1; A <= Mol->Lire_NX(); ++A) Charges.push_back(SDFChargeToInt(Mol->GetAtom(A)->I[0]));
    EXPECT_EQ(Charges, C.Charges) << C.Name;
    auto Fields = Mol->LoadSDFField(Records[R], std::string("ID;MW;NOTE"));
    EXPECT_EQ(Fields->at("ID"), C.Id) << C.Name;
    EXPECT_EQ(Fields->at("MW"), C.MW) << C.Name;
  }

  // Aromatic ring of toluene: type 4, symbol "*", and the methyl bond single.
  Mol->LoadSDF(Records[1]);
  EXPECT_EQ(Mol->FindBond(6, 1)->B, 4);
  EXPECT_EQ(Mol->FindBond(6, 1)->S, "*");
  EXPECT_EQ(Mol->FindBond(7, 1)->B, 1);
  EXPECT_EQ(Mol->GetX(7), 2.7);
  EXPECT_EQ(Mol->LoadSDFField(Records[1], std::string("NOTE"))->at("NOTE"), "aromatic ring");

  // Stereo bonds of alanine: wedge to N, hash to the methyl.
  Mol->LoadSDF(Records[2]);
  // Stereo codes sit in byte 0 of the bond record: 1 on the bond to N and 6 on the bond to the
  // methyl.
  EXPECT_EQ(Mol->FindBond(2, 1)->I[0], 1);
  EXPECT_EQ(Mol->FindBond(1, 3)->I[0], 6);
  EXPECT_EQ(Mol->FindBond(1, 4)->I[0], 0);
  EXPECT_EQ(Mol->FindBond(5, 4)->B, 2);
  EXPECT_EQ(Mol->GetS(2), "N");

  // Colours of the chloride and sodium labels.
  Mol->LoadSDF(Records[3]);
  TMolColor Col;
  std::uint8_t Size;
  // The chloride at atom 6 has chlorine's green label, and nitrogen at atom 1 is blue.
  Mol->GetAtomFont(6, Col, Size);
  EXPECT_EQ(Col, (TMolColor{0, 0x7F7F, 0, 0xFFFF}));
  Mol->GetAtomFont(1, Col, Size);
  EXPECT_EQ(Col, (TMolColor{0, 0, 0xFFFF, 0xFFFF}));
}

TEST(SDFileTest, ChargeLinesOfTheSolubilitySet) {
  const auto Records = ReadRecords(DataFile("sdf/solubility.train.sdf"));
  ASSERT_EQ(Records.size(), 1025u);
  auto Mol = NewMol();
  int Charged = 0;
  for (const auto& R : Records) {
    Mol->LoadSDF(R);
    ExpectWellFormed(*Mol);
    bool Any = false;
    // A record counts as charged when any atom's code decodes to a nonzero charge.
    for (NODE A = 1; A <= Mol->Lire_NX(); ++A) Any = Any || SDFChargeToInt(Mol->GetAtom(A)->I[0]) != 0;
    Charged += Any;
    if (Mol->MolName() == "chloramphenicol") {
      ASSERT_EQ(Mol->Lire_NX(), 20);
      EXPECT_EQ(Mol->GetS(11), "N");
      // Chloramphenicol's nitro group has codes 3 (+1) on N and 5 (-1) on one O.
      EXPECT_EQ(Mol->GetAtom(11)->I[0], 3);
      EXPECT_EQ(Mol->GetS(12), "O");
      EXPECT_EQ(Mol->GetAtom(12)->I[0], 5);
      EXPECT_EQ(Mol->GetAtom(13)->I[0], 0);
    }
  }
  EXPECT_EQ(Charged, 34);
}

// Every record of the hard cases either reads into a well-formed molecule or fails with a
// run-time error or the fatal path and leaves the molecule empty.
TEST(SDFileTest, HardCasesReadOrFailCleanly) {
  const auto Records = ReadRecords(DataFile("sdf/hard/hard_mix.sdf"));
  ASSERT_GT(Records.size(), 100u);
  auto Graphic = NewMol();
  auto Base = std::make_unique<TMoleculeBase>();
  int Read = 0;
  // Standard output is captured to hold the warnings printed for unreadable atoms.
  testing::internal::CaptureStdout();
  for (const auto& R : Records) {
    // Each record is read by both the graphic and the base reader through a base pointer.
    for (TMoleculeBase* Mol : {static_cast<TMoleculeBase*>(Graphic.get()), Base.get()}) {
      bool Failed = false;
      try {
        Mol->LoadSDF(R);
        Mol->LoadSDFSGroup(R);
      } catch (const ERunError&) {
        Failed = true;
      } catch (const EFatalExit&) {
        Failed = true;
      }
      if (Failed) {
        EXPECT_EQ(Mol->Lire_NX(), 0);
        EXPECT_EQ(Mol->Lire_M(), 0u);
      } else {
        ExpectWellFormed(*Mol);
        // Only graphic reads are counted, and at least one must succeed.
        Read += Mol == Graphic.get();
      }
    }
  }
  testing::internal::GetCapturedStdout();
  EXPECT_GT(Read, 0);
}

}  // namespace
