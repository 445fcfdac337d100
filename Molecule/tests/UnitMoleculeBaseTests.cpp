/*
 * Checks the base molecule reader and its helpers. It covers fixed-column number fields, the
 * `IntToTB` bond-code mapping, and reading a record into atoms, arcs and shared bond records. It
 * also covers error messages that carry the record name and source, record ownership under `Clear`
 * and `SetAtom`, splitting of ';' name lists, data-field lookup and S-group reading. Records are
 * built with the `moltest` helpers `Record`, `Lines` and `CountsLine`. Failures are caught as text
 * through `ErrorText` for run-time errors and `FatalText` for the fatal exit path. Several tests
 * reload one molecule to show that a new read, good or failed, replaces the last one.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

#include "KESTOKernel/tests/TestUtil.h"
#include "Molecule/UnitMoleculeBase.h"
#include "Molecule/tests/MoleculeTestUtil.h"

using namespace moltest;

namespace {

// Each test gets a fresh molecule with default sizes and the name "NoName".
std::unique_ptr<TMoleculeBase> NewMol() { return std::make_unique<TMoleculeBase>(); }

// Benzene as a ring of bond lines 1-2, 2-3, ..., 6-1.
TStringList Benzene(int Type = 1) {
  std::vector<TAtomSpec> Atoms;
  for (int I = 0; I < 6; ++I) Atoms.push_back({double(I), 0, 0, "C"});
  std::vector<TBondSpec> Bonds;
  // `I % 6 + 1` closes the ring: for I = 6 the head is 0 + 1 = 1, giving bond 6-1. `Type` is the
  // bond type column, 1 by default and 2 in the property-slot test.
  for (int I = 1; I <= 6; ++I) Bonds.push_back({I, I % 6 + 1, Type});
  return Record("benzene", Atoms, Bonds);
}

// A default molecule has no atoms, arcs or property slots, and lookups into the empty tables
// return null or an empty symbol rather than failing.
TEST(MoleculeBaseTest, NewMoleculeIsEmpty) {
  auto Mol = NewMol();
  EXPECT_EQ(Mol->MolName(), "NoName");
  EXPECT_EQ(Mol->APrpSze(), 0);
  EXPECT_EQ(Mol->BPrpSze(), 0);
  EXPECT_EQ(Mol->ABytSze(), 0);
  EXPECT_EQ(Mol->BBytSze(), 0);
  EXPECT_EQ(Mol->Lire_NX(), 0);
  EXPECT_EQ(Mol->Lire_M(), 0u);
  EXPECT_EQ(Mol->GetAtom(1), nullptr);
  EXPECT_EQ(Mol->GetBond(1), nullptr);
  EXPECT_EQ(Mol->FindBond(1, 2), nullptr);
  EXPECT_TRUE(Mol->GetS(1).Empty());
}

TEST(FixedColumnTest, IntegerFields) {
  struct TCase {
    const char* Line;
    int Bgn, Lng, Value;
  };
  // `Int_ReadPos` takes a 1-based start column and a width. A field running past the line end is
  // cut short, and a blank or empty field reads as 0. For example, "0123456789" from column 9 with
  // width 3 has only columns 9 and 10, so it gives 89.
  const TCase Cases[] = {
      {"  3  5", 1, 3, 3},
      {"  3  5", 4, 3, 5},
      {"0123456789", 19, 3, 0},  // past the end: empty field
      {"0123456789", 9, 3, 89},  // field cut by the line end
      {"      ", 1, 3, 0},       // blank field
      {"", 1, 3, 0},
      {" +7", 1, 3, 7},
      {"-12", 1, 3, -12},
      {"\t4\r", 1, 3, 4},        // control characters are trimmed like blanks
      {"999", 1, 3, 999},
      {"-99", 1, 3, -99},
      {"12345", 2, 3, 234},
  };
  auto Mol = NewMol();
  // The streamed line names the failing case in the test output.
  for (const auto& C : Cases) EXPECT_EQ(Mol->Int_ReadPos(C.Line, C.Bgn, C.Lng), C.Value) << "\"" << C.Line << "\"";
}

TEST(FixedColumnTest, RealFields) {
  struct TCase {
    const char* Line;
    int Bgn, Lng;
    double Value;
  };
  // `Dbl_ReadPos` accepts signs, exponents and a bare leading or trailing point, and a blank field
  // gives 0.0 as for integers.
  const TCase Cases[] = {
      {"   -1.2500", 1, 10, -1.25}, {"    0.0000", 1, 10, 0.0}, {"1.5e2", 1, 10, 150.0},
      {"+.5", 1, 3, 0.5},          {"2.", 1, 3, 2.0},           {"-3E-1", 1, 5, -0.3},
      {"          ", 1, 10, 0.0},  {"42", 1, 10, 42.0},
  };
  auto Mol = NewMol();
  for (const auto& C : Cases) EXPECT_EQ(Mol->Dbl_ReadPos(C.Line, C.Bgn, C.Lng), C.Value) << "\"" << C.Line << "\"";
}

TEST(FixedColumnTest, ConversionFailureEndsTheProgram) {
  // Each of these fails after trimming: embedded blanks or commas, doubled signs, a lone sign, a
  // fraction in an integer field, trailing letters, values too large for the type, and inf, nan or
  // hex text.
  const char* IntFields[] = {"1 2", "1,2", "x", "+-1", "--1", "+", "-", "1.5", "3a", "99999999999"};
  const char* RealFields[] = {"1,25", "1 .5", "inf", "nan", "1e", "0x10", "e5", "+-1", "1e999", "--1"};
  auto Mol = NewMol();
  // The fatal message is "exit 1:" followed by the record name, which stays "NoName" until a name
  // is set or read.
  const std::string NoName = "exit 1: ERROR: reading sdf entry NoName";
  for (const char* F : IntFields)
    EXPECT_EQ(FatalText([&] { Mol->Int_ReadPos(F, 1, 20); }), NoName) << "\"" << F << "\"";
  for (const char* F : RealFields)
    EXPECT_EQ(FatalText([&] { Mol->Dbl_ReadPos(F, 1, 20); }), NoName) << "\"" << F << "\"";
  // The trailing blank of the name is kept verbatim in the message.
  Mol->SetMolName("aspirin ");
  EXPECT_EQ(FatalText([&] { Mol->Int_ReadPos("  1 2", 1, 5); }), "exit 1: ERROR: reading sdf entry aspirin ");
}


// The German locale uses a comma as the decimal separator; the reader must still expect '.' and
// reject "1,25".
TEST(FixedColumnTest, DecimalPointWhateverTheLocale) {
  const std::string Old = std::setlocale(LC_ALL, nullptr);
  // The test is skipped rather than failed where the locale is not installed.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  auto Mol = NewMol();
  EXPECT_EQ(Mol->Dbl_ReadPos("   -1.2500", 1, 10), -1.25);
  EXPECT_EQ(FatalText([&] { Mol->Dbl_ReadPos("1,25", 1, 10); }), "exit 1: ERROR: reading sdf entry NoName");
  // Restores the previous locale so later tests run as before. `EXPECT` failures do not return
  // early, so this line always runs once the locale was set.
  std::setlocale(LC_ALL, Old.c_str());
}

// `IntToTB` folds a bond type and a reacting-centre value into one code. The table pins every code
// for types 1 to 4 at the six listed centres.
TEST(IntToTBTest, WholeTable) {
  const int Centres[] = {0, -1, 1, 4, 8, 12};
  const int Codes[4][6] = {
      {1, 18, 31, 14, 25, 28},
      {2, 19, 32, 15, 22, 29},
      {3, 20, 33, 26, 23, 16},
      {4, 21, 17, 27, 24, 30},
  };
  // `Codes` is indexed by `Type - 1` because bond types start at 1.
  for (int Type = 1; Type <= 4; ++Type)
    for (int C = 0; C < 6; ++C)
      EXPECT_EQ(TMoleculeBase::IntToTB(Type, Centres[C]), Codes[Type - 1][C]) << Type << " centre " << Centres[C];
}

TEST(IntToTBTest, OtherTypesAndCentres) {
  struct TCase {
    int Type, Centre, Code;
  };
  // Types 50 to 80 with centre 0 map to 10 to 13, and other tested types with centre 0 map to
  // themselves. A nonzero centre on any of those types gives 98.
  const TCase Cases[] = {
      {50, 0, 10}, {60, 0, 11}, {70, 0, 12}, {80, 0, 13},  // the special types
      {5, 0, 5},   {9, 0, 9},   {10, 0, 10}, {98, 0, 98},  // types that give themselves
      {5, 4, 98},  {50, 1, 98}, {0, 8, 98},  {-1, -1, 98},  // a centre with another type
      // Choices for codes without an entry: unknown bond, never another code's alias.
      {0, 0, 98},  {99, 0, 98}, {300, 0, 98}, {-1, 0, 98},
      // Unlisted centres on types 1 to 4 keep the plain type.
      {2, 2, 2},   {1, 5, 1},   {3, 9, 3},   {4, 13, 4},  {1, -2, 1},
  };
  for (const auto& C : Cases) EXPECT_EQ(TMoleculeBase::IntToTB(C.Type, C.Centre), C.Code) << C.Type << "/" << C.Centre;
}

// Six bond lines make twelve arcs, because each bond is entered once from each end.
TEST(BaseReaderTest, Benzene) {
  auto Mol = NewMol();
  Mol->LoadSDF(Benzene());
  EXPECT_EQ(Mol->MolName(), "benzene");
  ASSERT_EQ(Mol->Lire_NX(), 6);
  EXPECT_EQ(Mol->Lire_M(), 12u);
  ExpectWellFormed(*Mol);
  // Atom 1's arcs start at `Lire_Head(1)` and are listed by target, 2 then 6.
  EXPECT_EQ(Mol->Lire_Succ(Mol->Lire_Head(1)), 2);
  EXPECT_EQ(Mol->Lire_Succ(Mol->Lire_Head(1) + 1), 6);
  for (NODE A = 1; A <= 6; ++A) {
    EXPECT_EQ(Mol->GetS(A), "C");
    EXPECT_EQ(Mol->GetAtom(A)->Z, 6);
    // The base reader reserves nothing.
    EXPECT_TRUE(Mol->GetAtom(A)->P.empty());
    EXPECT_TRUE(Mol->GetAtom(A)->I.empty());
  }
  const PRBond B12 = Mol->FindBond(1, 2);
  ASSERT_NE(B12, nullptr);
  // Both directions of a bond share one record, so the pointer found from either end is the same.
  EXPECT_EQ(Mol->FindBond(2, 1), B12);
  // T and H are the tail and head atoms as written in the bond line, not the direction asked for.
  EXPECT_EQ(B12->T, 1);
  EXPECT_EQ(B12->H, 2);
  EXPECT_EQ(B12->B, 1);
  EXPECT_EQ(B12->S, "-");
  EXPECT_EQ(Mol->FindBond(1, 4), nullptr);
  EXPECT_EQ(Mol->FindBond(4, 1), nullptr);
  // `GraphLoops` counts self-bonds, and the ring has none.
  EXPECT_EQ(Mol->GraphLoops(), 0);
}

// Sizes set before reading decide how many zero-filled slots each atom and bond record gets in P
// and I.
TEST(BaseReaderTest, SizesGiveThePropertySlots) {
  auto Mol = NewMol();
  Mol->SetAPrpSze(2);
  Mol->SetABytSze(3);
  Mol->SetBPrpSze(1);
  Mol->SetBBytSze(4);
  Mol->LoadSDF(Benzene(2));
  EXPECT_EQ(Mol->GetAtom(3)->P, APrp(2, 0.0));
  EXPECT_EQ(Mol->GetAtom(3)->I, AByt(3, 0));
  // Bond reals use the same vector type as atom reals.
  EXPECT_EQ(Mol->GetBond(1)->P, APrp(1, 0.0));
  EXPECT_EQ(Mol->GetBond(1)->I, AByt(4, 0));
  EXPECT_EQ(Mol->GetBond(1)->S, "=");
  // A second read replaces the first and keeps the sizes.
  Mol->LoadSDF(Record("water", {{0, 0, 0, "O"}, {1, 0, 0, "H"}, {-1, 0, 0, "H"}}, {{1, 2, 1}, {1, 3, 1}}));
  EXPECT_EQ(Mol->MolName(), "water");
  EXPECT_EQ(Mol->Lire_NX(), 3);
  // Water has two bonds, so it has four arcs.
  EXPECT_EQ(Mol->Lire_M(), 4u);
  EXPECT_EQ(Mol->ABytSze(), 3);
  ExpectWellFormed(*Mol);
}

TEST(BaseReaderTest, LineBreaksOfATextRecord) {
  const std::string Body[] = {"ethanol", "", "", "  3  2  0  0  0  0  0  0  0  0999 V2000",
                              "    0.0000    0.0000    0.0000 C   0  0", "    1.0000    0.0000    0.0000 C   0  0",
                              "    2.0000    0.0000    0.0000 O   0  0", "  1  2  1  0", "  2  3  1  0", "M  END"};
  // CRLF, LF and bare CR each split the text into the same ten lines.
  for (const char* Break : {"\r\n", "\n", "\r"}) {
    std::string Text;
    for (const auto& L : Body) Text += L + Break;
    auto Mol = NewMol();
    Mol->LoadSDFString(Text);
    EXPECT_EQ(Mol->MolName(), "ethanol");
    ASSERT_EQ(Mol->Lire_NX(), 3);
    EXPECT_EQ(Mol->GetS(3), "O");
    EXPECT_EQ(Mol->Lire_M(), 4u);
  }
  auto Mol = NewMol();
  EXPECT_EQ(ErrorText([&] { Mol->LoadSDFString(""); }), "List index (0) out of bounds");
}

// Each case loads benzene first, which shows that a failing read clears the old molecule. The byte
// size set beforehand survives each failure.
TEST(BaseReaderTest, RecordsOutsideTheTablesFailAndLeaveTheMoleculeEmpty) {
  struct TCase {
    const char* What;
    TStringList Lines;
    const char* Error;
  };
  auto Short = Record("short", {{0, 0, 0, "C"}, {1, 0, 0, "C"}}, {}, {});
  // The counts line claims 3 atoms but only two atom lines follow. The lines are the header at 0
  // to 2, the counts at 3 and atoms at 4 and 5, so the third atom read asks for index 6.
  Short[3] = CountsLine(3, 0);
  // Range errors give the allowed bounds: atom counts 0 to 999, bond counts 0 to 49950 and atom
  // numbers 0 to 1000.
  const TCase Cases[] = {
      {"no lines", Lines({}), "List index (0) out of bounds"},
      {"no counts line", Lines({"name", "", ""}), "List index (3) out of bounds"},
      {"ends after the second of three atoms", Short, "List index (6) out of bounds"},
      {"negative atom count", Lines({"neg", "", "", " -1  0"}),
       "ERROR: reading sdf entry neg: atom count -1 outside 0 to 999"},
      {"negative bond count", Lines({"negb", "", "", "  0 -5"}),
       "ERROR: reading sdf entry negb: bond count -5 outside 0 to 49950"},
      {"negative atom number", Record("bad bond", {{0, 0, 0, "C"}, {1, 0, 0, "C"}}, {{1, -2, 1}}),
       "ERROR: reading sdf entry bad bond: bond 1 names atom -2, outside 0 to 1000"},
  };
  auto Mol = NewMol();
  Mol->SetABytSze(2);
  for (const auto& C : Cases) {
    Mol->LoadSDF(Benzene());
    EXPECT_EQ(ErrorText([&] { Mol->LoadSDF(C.Lines); }), C.Error) << C.What;
    EXPECT_EQ(Mol->Lire_NX(), 0) << C.What;
    EXPECT_EQ(Mol->Lire_M(), 0u) << C.What;
    EXPECT_EQ(Mol->GetAtom(1), nullptr) << C.What;
    EXPECT_EQ(Mol->GetBond(1), nullptr) << C.What;
    EXPECT_EQ(Mol->FindBond(1, 2), nullptr) << C.What;
    EXPECT_EQ(Mol->ABytSze(), 2) << C.What;
  }
  // Still usable.
  Mol->LoadSDF(Benzene());
  EXPECT_EQ(Mol->Lire_M(), 12u);
}

TEST(BaseReaderTest, FieldThatDoesNotConvertNamesTheRecord) {
  auto Mol = NewMol();
  auto L = Benzene();
  // Index 4 + 6 is benzene's first bond line: four header and counts lines, then six atom lines.
  L[4 + 6] = "  1  x  1  0";  // first bond line
  // A bad bond field takes the fatal path and still leaves the molecule empty.
  EXPECT_EQ(FatalText([&] { Mol->LoadSDF(L); }), "exit 1: ERROR: reading sdf entry benzene");
  EXPECT_EQ(Mol->Lire_NX(), 0);
  EXPECT_EQ(Mol->GetAtom(1), nullptr);
}

// After `SetSource`, each kind of failure appends the file and record to its message. This holds
// for the fatal exit, list index errors, range errors, duplicate field names and S-group reads.
TEST(BaseReaderTest, FailuresOfEveryReaderNameTheFileAndTheRecord) {
  const std::string Where = " (file \"set.sdf\", record 7)";
  auto Mol = NewMol();
  Mol->SetSource("set.sdf", 7);
  auto BadBond = Benzene();
  BadBond[4 + 6] = "  1  x  1  0";
  EXPECT_EQ(FatalText([&] { Mol->LoadSDF(BadBond); }), "exit 1: ERROR: reading sdf entry benzene" + Where);
  EXPECT_EQ(ErrorText([&] { Mol->LoadSDF(Lines({"name", "", ""})); }), "List index (3) out of bounds" + Where);
  EXPECT_EQ(ErrorText([&] { Mol->LoadSDF(Record("bad bond", {{0, 0, 0, "C"}, {1, 0, 0, "C"}}, {{1, -2, 1}})); }),
            "ERROR: reading sdf entry bad bond: bond 1 names atom -2, outside 0 to 1000" + Where);
  EXPECT_EQ(ErrorText([&] { Mol->LoadSDFString("only a name"); }), "List index (3) out of bounds" + Where);
  // Data fields: a header on the last line, a name twice.
  const auto Last = Lines({"name", "", "", "  0  0", ">  <A>"});
  EXPECT_EQ(ErrorText([&] { Mol->LoadSDFField(Last, std::string("A")); }), "List index (5) out of bounds" + Where);
  const auto Fields = Lines({"name", "", "", "  0  0", "> <A>", "1"});
  EXPECT_EQ(ErrorText([&] { Mol->LoadSDFField(Fields, std::string("A;A")); }),
            "ERROR: duplicate field name \"A\"" + Where);
  // S-groups: an atom field that does not convert (the name is the molecule's, empty after
  // the failed reads).
  const auto Groups = Lines({"sgroups", "", "", "  0  0", "M  SAL   1  x   3   4", "M  SDT   1 dynbond"});
  // The S-group reader does not set the name, so after the failed loads above the message shows
  // "NoName".
  EXPECT_EQ(FatalText([&] { Mol->LoadSDFSGroup(Groups); }), "exit 1: ERROR: reading sdf entry NoName" + Where);
}

// Bond slots 3 and 7 hold one shared record, which `Clear` must free once. `Ecrire_M(7)` makes the
// arc count reach slot 7, and after `Clear` every slot from 0 to 7 must be empty.
TEST(RecordOwnershipTest, SharedRecordFreedOnce) {
  auto Mol = NewMol();
  Mol->Ecrire_NX(2);
  Mol->SetAtom(1, new RAtom);
  Mol->SetAtom(2, new RAtom);
  auto* Shared = new RBond;
  Mol->SetBond(3, Shared);
  Mol->SetBond(7, Shared);
  Mol->SetBond(5, new RBond);
  Mol->Ecrire_M(7);
  Mol->SetMolName("x");
  Mol->Clear();
  for (ARCNUM K = 0; K <= 7; ++K) EXPECT_EQ(Mol->GetBond(K), nullptr) << K;
  EXPECT_EQ(Mol->GetAtom(1), nullptr);
  EXPECT_EQ(Mol->MolName(), "NoName");
  EXPECT_EQ(Mol->Lire_M(), 0u);
  EXPECT_EQ(Mol->Lire_NX(), 0);
}

// `SetAtom` with the record already in its slot keeps it. A different record replaces and frees
// the old one, and `nullptr` empties the slot.
TEST(RecordOwnershipTest, SetAtomReplacesAndKeepsTheSameRecord) {
  auto Mol = NewMol();
  auto* A = new RAtom;
  A->S = "N";
  Mol->SetAtom(1, A);
  Mol->SetAtom(1, A);  // the same record stays
  EXPECT_EQ(Mol->GetS(1), "N");
  auto* B = new RAtom;
  B->S = "O";
  Mol->SetAtom(1, B);  // frees A
  EXPECT_EQ(Mol->GetS(1), "O");
  Mol->SetAtom(1, nullptr);
  EXPECT_EQ(Mol->GetAtom(1), nullptr);
  Mol->SetBond(1, new RBond);
  Mol->SetBond(1, new RBond);
  // The arc count of 1 puts the second bond record within the range the destructor goes over.
  Mol->Ecrire_M(1);
}  // the destructor frees what is left

// `Convert_Dict_List` splits only on ';'. Blanks inside parts are kept, empty parts are dropped,
// and quotes get no special treatment.
TEST(DictListTest, Parts) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Parts;
  };
  const TCase Cases[] = {
      {"MW;logP", {"MW", "logP"}},
      {"MW", {"MW"}},
      {" a ;b c", {" a ", "b c"}},
      {"a;;b;", {"a", "b"}},
      {";", {}},
      {"", {}},
      {"\"x;y\"", {"\"x", "y\""}},
  };
  for (const auto& C : Cases) EXPECT_EQ(TMoleculeBase::Convert_Dict_List(C.Text).Lines(), C.Parts) << C.Text;
}

class DataFieldTest : public testing::Test {
protected:
  // The fixture record has one carbon and data fields after "M  END". Its headers vary the blanks
  // before '<', start one header with a blank ("Lead"), and add an item number after the name
  // ("ID").
  TStringList Rec = Record("field record", {{0, 0, 0, "C"}}, {},
                           {"M  END", ">  <mw>", "180.2", "", ">  <logP>", "1.5", "  second line", "",
                            ">   <Blank>", "7", "", " >  <Lead>", "8", "", ">  <ID>  (1) ", "12", "", "$$$$"});
  std::unique_ptr<TMoleculeBase> Mol = NewMol();
};

// Names match case-insensitively ("MW" finds "<mw>"), the key is the name as asked, and only the
// first value line is kept. That is why logP is "1.5" without its second line.
TEST_F(DataFieldTest, NamedFields) {
  auto T = Mol->LoadSDFField(Rec, std::string("MW;logP"));
  ASSERT_NE(T, nullptr);
  EXPECT_EQ(*T, (TStrHash{{"MW", "180.2"}, {"logP", "1.5"}}));
}

TEST_F(DataFieldTest, UsualHeadersAreFoundWhateverStandsAroundTheName) {
  struct TCase {
    const char* Header;
    const char* Name;
    bool Found;
  };
  // A header must start with '>' and hold the whole name between '<' and '>'. Text before '<' or
  // after '>' is ignored.
  const TCase Cases[] = {
      {"> <NAME>", "NAME", true},
      {">  <NAME>", "name", true},
      {">  <NAME>  (12)", "NAME", true},
      {"> DT12 <NAME>", "NAME", true},
      {">   <NAME> ", "NAME", true},
      {"> 25 <NAME> (MD-0894)", "NAME", true},
      {"><Solubility (mol/L)>", "Solubility (mol/L)", true},
      {"> <NAME>", "NAM", false},
      {"> <NAME>", "NAME ", false},
      {" > <NAME>", "NAME", false},  // a header starts with ">"
      {"> NAME", "NAME", false},
      {"> <NAME", "NAME", false},
      {"<NAME>", "NAME", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Header);
    // The value is the line right after the header.
    auto L = Record("one field", {{0, 0, 0, "C"}}, {}, {"M  END", C.Header, "value line", "", "$$$$"});
    auto T = Mol->LoadSDFField(L, std::string(C.Name));
    ASSERT_NE(T, nullptr);
    if (C.Found)
      EXPECT_EQ(*T, (TStrHash{{C.Name, "value line"}}));
    else
      EXPECT_TRUE(T->empty());
  }
  // The first header of a name gives its value; an unknown name has no entry.
  auto L = Record("twice", {{0, 0, 0, "C"}}, {}, {"M  END", "> <A> (1)", "first", "", "> <A> (2)", "second", ""});
  EXPECT_EQ(*Mol->LoadSDFField(L, std::string("A;Missing")), (TStrHash{{"A", "first"}}));
  // The fixture's other headers.
  EXPECT_EQ(*Mol->LoadSDFField(Rec, std::string("Blank;Lead;ID")), (TStrHash{{"Blank", "7"}, {"ID", "12"}}));
  // An empty name list returns null, and the holder overload resets its holder to null in that
  // case.
  EXPECT_EQ(Mol->LoadSDFField(Rec, std::string("")), nullptr);
  std::unique_ptr<TStrHash> Held = std::make_unique<TStrHash>();
  Mol->LoadSDFField(Rec, std::string(""), Held);
  EXPECT_EQ(Held, nullptr);
}

TEST(DataFieldFileTest, EveryFieldOfARealFileIsFound) {
  // ">  <ID>  (1) " headers: a data-item number and a blank after the name.
  const auto Records = ReadRecords(DataFile("sdf/solubility.train.sdf"));
  ASSERT_GT(Records.size(), 100u);
  auto Mol = NewMol();
  auto First = Mol->LoadSDFField(Records[0], std::string("ID;NAME;SOL;SOL_classification;smiles"));
  EXPECT_EQ(*First, (TStrHash{{"ID", "1"}, {"NAME", "n-pentane"}, {"SOL", "-3.18"},
                              {"SOL_classification", "(A) low"}, {"smiles", "CCCCC"}}));
  // The test stops at the first record that lacks one of the five fields and names it with a
  // 1-based number.
  for (size_t R = 0; R < Records.size(); ++R)
    ASSERT_EQ(Mol->LoadSDFField(Records[R], std::string("ID;NAME;SOL;SOL_classification;smiles"))->size(), 5u)
        << "record " << R + 1;
}

TEST_F(DataFieldTest, HeaderOnTheFirstOrTheLastLine) {
  auto First = Lines({">  <A>", "1", "", "", "  0  0"});
  EXPECT_TRUE(Mol->LoadSDFField(First, std::string("A"))->empty());
  auto Last = Lines({"name", "", "", "  0  0", ">  <A>"});
  EXPECT_EQ(ErrorText([&] { Mol->LoadSDFField(Last, std::string("A")); }), "List index (5) out of bounds");
}

TEST_F(DataFieldTest, NameTwiceIsAnError) {
  // The same name twice is an error. Two spellings differing in case are separate keys, both
  // filled from one header.
  EXPECT_EQ(ErrorText([&] { Mol->LoadSDFField(Rec, std::string("MW;MW")); }), "ERROR: duplicate field name \"MW\"");
  // Two spellings are two keys of the same header.
  auto T = Mol->LoadSDFField(Rec, std::string("MW;mw"));
  EXPECT_EQ(*T, (TStrHash{{"MW", "180.2"}, {"mw", "180.2"}}));
}

TEST_F(DataFieldTest, ListAndTableOverloads) {
  TStrHash T{{"old", "entry"}};
  // The table overload replaces the table's contents, so the "old" entry is gone.
  Mol->LoadSDFField(Rec, Lines({"logP"}), T);
  EXPECT_EQ(T, (TStrHash{{"logP", "1.5"}}));
  auto Fresh = Mol->LoadSDFField(Rec, Lines({"mw"}));
  EXPECT_EQ(*Fresh, (TStrHash{{"mw", "180.2"}}));
  std::unique_ptr<TStrHash> Held;
  // The holder overload fills an empty holder with a new table.
  Mol->LoadSDFField(Rec, std::string("logP"), Held);
  ASSERT_NE(Held, nullptr);
  EXPECT_EQ(Held->at("logP"), "1.5");
}

// `LoadSDFTStringList` reads the connection table into the molecule as well as returning the named
// fields.
TEST_F(DataFieldTest, ReadsTheConnectionTableToo) {
  auto T = Mol->LoadSDFTStringList(Rec, "MW");
  EXPECT_EQ(Mol->MolName(), "field record");
  EXPECT_EQ(Mol->Lire_NX(), 1);
  EXPECT_EQ(Mol->GetS(1), "C");
  EXPECT_EQ(T->at("MW"), "180.2");
}

// Counts line and one atom, then the property lines of the case.
TStringList SGroupRecord(const std::vector<std::string>& Props) {
  // "M  END" closes the property lines of each case.
  std::vector<std::string> Tail = Props;
  Tail.push_back("M  END");
  return Record("sgroups", {{0, 0, 0, "C"}}, {}, Tail);
}

// Groups are built from "M  SAL" lines (atom count and atoms), "M  SDT" lines (kind word) and "M
// SED" lines (value). A group is kept only when its kind is a recognised `EDynWrd`. The value is
// cut to three characters, and trailing blanks after the kind word are allowed.
TEST(SGroupTest, Groups) {
  struct TExpect {
    EDynWrd Kind;
    int Size, A1, A2;
    std::string Word;
  };
  struct TCase {
    const char* What;
    std::vector<std::string> Props;
    std::vector<TExpect> Groups;
  };
  // In the last case the group begins at the "M  SED" line, whose fields are read as atom count 7
  // and atoms 8 and 9.
  const TCase Cases[] = {
      {"one dynamic bond",
       {"M  SAL   1  2   3   4", "M  SDT   1 dynbond", "M  SED   1 1>2"},
       {{EDynWrd::dynbond, 2, 3, 4, "1>2"}}},
      {"a group with only its atom line adds nothing",
       {"M  SAL   1  2   3   4", "M  SDT   1 dynbond", "M  SED   1 1>2", "M  SAL   2  1   5"},
       {{EDynWrd::dynbond, 2, 3, 4, "1>2"}}},
      {"no marker lines", {"M  CHG  1   1  -1"}, {}},
      {"kind on the last line, no value",
       {"M  SAL   1  3   7   8   9", "M  SDT   1 dyncharge"},
       {{EDynWrd::dyncharge, 3, 7, 8, ""}}},
      {"unknown kind skipped, next group kept",
       {"M  SAL   1  1  10", "M  SDT   1 pH", "M  SED   1 4.6", "M  SAL   2  2   5   7",
        "M  SDT   2 atomstereo    ", "M  SED   2 R"},
       {{EDynWrd::atomstereo, 2, 5, 7, "R"}}},
      {"other property lines between the markers are not read",
       {"M  STY  1   1 DAT", "M  SAL   1  2   1   2", "M  SDD   1     0.0000", "M  SDT   1 dynradical",
        "M  SED   1 abcdef"},
       {{EDynWrd::dynradical, 2, 1, 2, "abc"}}},
      {"a first marker of another kind is the group's first line",
       {"M  SED   1  7   8   9", "M  SDT   1 dynatom"},
       {{EDynWrd::dynatom, 7, 8, 9, ""}}},
  };
  for (const auto& C : Cases) {
    auto Mol = NewMol();
    const LRSAL Got = Mol->LoadSDFSGroup(SGroupRecord(C.Props));
    ASSERT_EQ(Got.size(), C.Groups.size()) << C.What;
    for (size_t G = 0; G < Got.size(); ++G) {
      EXPECT_EQ(Got[G].EType, C.Groups[G].Kind) << C.What;
      EXPECT_EQ(Got[G].ASize, C.Groups[G].Size) << C.What;
      // `AList` is indexed from 1, so these are the group's first two atoms.
      EXPECT_EQ(Got[G].AList[1], C.Groups[G].A1) << C.What;
      EXPECT_EQ(Got[G].AList[2], C.Groups[G].A2) << C.What;
      EXPECT_EQ(Got[G].AWord, C.Groups[G].Word) << C.What;
    }
  }
}

// The list overload replaces the list's contents, so three preset elements become none.
TEST(SGroupTest, ListOverloadAndRealFile) {
  TStringList L;
  L.LoadFromFile(DataFile("sdf/hard/Sgroups_Data_01.mol"));
  auto Mol = NewMol();
  LRSAL List(3);
  // Its groups are "pH" and "Stereo": no recognised kind.
  Mol->LoadSDFSGroup(L, List);
  EXPECT_TRUE(List.empty());
}

TEST(SGroupTest, AtomFieldThatDoesNotConvert) {
  auto Mol = NewMol();
  auto L = SGroupRecord({"M  SAL   1  x   3", "M  SDT   1 dynbond"});
  // Loading the record first gives the molecule the name that the fatal message shows.
  Mol->LoadSDF(L);
  EXPECT_EQ(FatalText([&] { Mol->LoadSDFSGroup(L); }), "exit 1: ERROR: reading sdf entry sgroups");
  // A group that starts at a kind line reads the name's letters as its atom count.
  L = SGroupRecord({"M  SDT   1 dynbond", "M  SDT   1 dynbond"});
  EXPECT_EQ(FatalText([&] { Mol->LoadSDFSGroup(L); }), "exit 1: ERROR: reading sdf entry sgroups");
}

}  // namespace
