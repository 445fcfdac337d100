/*
 * Tests the line reader of the SVM text format and its parts: the descriptor lists, token
 * splitting, number and integer conversion, whole-file reads and the parallel row source.
 * ExpectLine sends each line through both ReadLnSVM and ParseLnSVM, so every line case also checks
 * that the two parsers agree. Whole-file helpers read rows until the first failure. ReadSVMRows is
 * compared row by row against a serial ReadLnSVM loop, as texts with exact hexadecimal values,
 * under 1 and 8 threads. Tests write their files through TempFile and remove the process-wide
 * hooks they set before they end.
 */
#include "KESTOKernel/iosvm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <locale>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KESTOKernel/KESTO_descriptor.h"
#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/FPGuard.h"
#include "Platform/FileReader.h"
#include "Platform/Parallel.h"
#include "Platform/PendingMessages.h"
#include "Platform/Progress.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equal as stored values: NaN matches NaN, and the sign of a zero counts.
bool SameDouble(double A, double B) {
  // NaN never compares equal, so it is matched by kind first; == alone would also take 0.0 and
  // -0.0 as the same, hence the sign-bit test. The sign of a NaN is not compared.
  if (std::isnan(A) || std::isnan(B)) return std::isnan(A) && std::isnan(B);
  return A == B && std::signbit(A) == std::signbit(B);
}

// What one line gives: either an error text or a label with its descriptors.
struct ExpRow {
  // A non-empty Error is the exact text ReadLnSVM must raise, and Label and Items are then
  // ignored.
  std::string Error;  // empty when the line reads
  double Label = 0.0;
  std::vector<RDsc> Items;
};

ExpRow Fails(const std::string& Text) { return ExpRow{Text, 0.0, {}}; }
// Items defaults to none, for lines that hold only a label.
ExpRow Row(double Label, std::vector<RDsc> Items = {}) { return ExpRow{"", Label, std::move(Items)}; }

// ParseLnSVM gives what ReadLnSVM gives, names aside, and fails where it raises.
void ExpectSameParse(const std::string& Line) {
  // ErrorText swallows the raise, so R stays null exactly when ReadLnSVM failed; ParseLnSVM
  // reports the same outcome through its return value.
  std::unique_ptr<LRDsc> R;
  const std::string Err = ErrorText([&] { R = ReadLnSVM(Line); });
  double Prp = 0.0;
  std::vector<TSVMPair> Pairs;
  const bool Reads = ParseLnSVM(Line, Prp, Pairs);
  ASSERT_EQ(Reads, R != nullptr) << "ReadLnSVM: " << Err;
  if (!Reads) return;
  // The pairs carry no names, so only the label, the index and the value are compared.
  EXPECT_TRUE(SameDouble(Prp, R->Prp())) << Prp << " against " << R->Prp();
  // ASSERT stops the test before the item loop could index past Pairs.
  ASSERT_EQ(static_cast<std::int32_t>(Pairs.size()), R->Count());
  for (std::int32_t i = 0; i < R->Count(); ++i) {
    EXPECT_EQ(Pairs[static_cast<size_t>(i)].Idx, R->Items(i)->Idx) << "item " << i;
    EXPECT_TRUE(SameDouble(Pairs[static_cast<size_t>(i)].Cnt, R->Items(i)->Cnt)) << "item " << i;
  }
}

void ExpectLine(const std::string& Line, const ExpRow& Exp, const std::string& Where) {
  SCOPED_TRACE(Where + ": line [" + Line + "]");
  // Every line expectation also checks that the two parsers agree on the line.
  ExpectSameParse(Line);
  std::unique_ptr<LRDsc> R;
  // ReadLnSVM runs a second time here so that its own failure text can be compared.
  const std::string Err = ErrorText([&] { R = ReadLnSVM(Line); });
  if (!Exp.Error.empty()) {
    EXPECT_EQ(Err, Exp.Error);
    // After a raise the assignment never took place, so R must still be empty.
    EXPECT_EQ(R, nullptr);
    return;
  }
  ASSERT_EQ(Err, "<no error>");
  ASSERT_NE(R, nullptr);
  EXPECT_TRUE(SameDouble(R->Prp(), Exp.Label)) << "label " << R->Prp() << " expected " << Exp.Label;
  // A freshly read row is not marked sorted and has IPrp 0, even when its indices ascend.
  EXPECT_FALSE(R->Sorted());
  EXPECT_EQ(R->IPrp(), 0);
  ASSERT_EQ(R->Count(), static_cast<std::int32_t>(Exp.Items.size()));
  for (std::int32_t i = 0; i < R->Count(); ++i) {
    const RDsc& Got = *R->Items(i);
    const RDsc& Want = Exp.Items[static_cast<size_t>(i)];
    EXPECT_EQ(Got.Idx, Want.Idx) << "item " << i;
    EXPECT_TRUE(SameDouble(Got.Cnt, Want.Cnt)) << "item " << i << ": " << Got.Cnt << " expected " << Want.Cnt;
    EXPECT_EQ(Got.Nme, Want.Nme) << "item " << i;
  }
  // Last is null for a row that holds only a label, otherwise the final item.
  if (Exp.Items.empty()) {
    EXPECT_EQ(R->Last(), nullptr);
  } else {
    EXPECT_EQ(R->Last(), R->Items(R->Count() - 1));
  }
}

// Checks every line of a file against its expectation, one row at a time.
void ExpectFileRows(const std::string& Path, const std::vector<ExpRow>& Rows) {
  TFileReader Reader(Path);
  size_t Line = 0;
  // Eof is tested before each ReadLn, so a single line break at the end of the file adds no empty
  // row.
  while (!Reader.Eof()) {
    const std::string S = Reader.ReadLn();
    // ASSERT stops the test before Rows is indexed past its end.
    ASSERT_LT(Line, Rows.size()) << Path << ": more lines than expected";
    ExpectLine(S, Rows[Line], Path + " row " + std::to_string(Line + 1));
    ++Line;
  }
  // A file with fewer lines than expected rows fails here.
  EXPECT_EQ(Line, Rows.size()) << Path;
}

// Reads a whole file the way the model readers do: every row into an owning list, the
// first failure ends the read. Returns the failure text or "<no error>".
std::string ReadAll(const std::string& Path, LRSMFv2& Rows, int& FailedRow) {
  // FailedRow is counted up before each line and set back to 0 only after the last, so after a
  // raise it holds the 1-based number of the failing line.
  FailedRow = 0;
  return ErrorText([&] {
    TFileReader Reader(Path);
    while (!Reader.Eof()) {
      ++FailedRow;
      // A raise inside ReadLnSVM skips Add, so Rows keeps exactly the rows read before the
      // failure.
      Rows.Add(ReadLnSVM(Reader.ReadLn()));
    }
    FailedRow = 0;
  });
}

// ---------------------------------------------------------------------------------------
// Records and lists

TEST(DescriptorConstants, Values) {
  // -1e9 is also exactly a float, so the default keeps its value through single precision.
  EXPECT_EQ(DDefault, -1e9);
  EXPECT_EQ(DDefault, static_cast<double>(-1e9f));
  // -inf is also the label the line cases expect for a label text that does not convert.
  EXPECT_EQ(DfltPrpVal, -kInf);
}

TEST(LRDscTest, CreateGivesEmptyListWithDefaults) {
  LRDsc L;
  EXPECT_EQ(L.Count(), 0);
  EXPECT_FALSE(L.Sorted());
  EXPECT_EQ(L.Prp(), -1e9);
  EXPECT_EQ(L.IPrp(), 0);
  EXPECT_EQ(L.Last(), nullptr);
  // An empty list has no valid index; the raise quotes the index asked for.
  EXPECT_EQ(ErrorText([&] { L.Items(0); }), "List index (0) out of bounds");
}

TEST(LRDscTest, AddCopiesAndKeepsOrder) {
  LRDsc L;
  RDsc D{5, 2.5, "Dsc5"};
  // Add returns the new item's index and stores a copy: D is changed afterwards, and item 0 must
  // still show 5, 2.5 and "Dsc5".
  EXPECT_EQ(L.Add(D), 0);
  D.Idx = 3;
  D.Cnt = -1.0;
  D.Nme = "changed";
  EXPECT_EQ(L.Add(D), 1);
  EXPECT_EQ(L.Add(RDsc{5, 7.0, "Dsc5"}), 2);  // duplicates are kept
  // D is changed after its last Add, so no stored item may show the added text.
  D.Nme += " again";

  ASSERT_EQ(L.Count(), 3);
  EXPECT_EQ(L.Items(0)->Idx, 5);
  EXPECT_EQ(L.Items(0)->Cnt, 2.5);
  EXPECT_EQ(L.Items(0)->Nme, "Dsc5");
  EXPECT_EQ(L.Items(1)->Idx, 3);
  EXPECT_EQ(L.Items(1)->Nme, "changed");
  EXPECT_EQ(L.Items(2)->Cnt, 7.0);
  EXPECT_EQ(L.Last(), L.Items(2));

  // Items are writable in place through their pointers.
  L.Items(1)->Cnt = 9.0;
  EXPECT_EQ(L.Items(1)->Cnt, 9.0);

  // A negative index, one just past the end and one far past it all raise, each quoting the index
  // as given.
  for (int Bad : {-1, 3, 1000})
    EXPECT_EQ(ErrorText([&] { L.Items(Bad); }), "List index (" + std::to_string(Bad) + ") out of bounds");
}

TEST(LRDscTest, ClearResetsLabelAndSortedButNotIPrp) {
  LRDsc L;
  L.SetSorted(true);
  L.SetPrp(4.5);
  L.SetIPrp(7);
  L.Add(RDsc{1, 1.0, "Dsc1"});
  L.Add(RDsc{2, 2.0, "Dsc2"});
  L.Clear();
  EXPECT_EQ(L.Count(), 0);
  EXPECT_EQ(L.Last(), nullptr);
  EXPECT_FALSE(L.Sorted());
  EXPECT_EQ(L.Prp(), -1e9);
  EXPECT_EQ(L.IPrp(), 7);
  // The list can be filled again.
  EXPECT_EQ(L.Add(RDsc{3, 3.0, "Dsc3"}), 0);
  EXPECT_EQ(L.Count(), 1);
  EXPECT_EQ(L.Last()->Idx, 3);
}

TEST(LRSMFv2Test, CreateDefaults) {
  LRSMFv2 L;
  EXPECT_EQ(L.Count(), 0);
  EXPECT_EQ(L.Metric(), 1);
  EXPECT_EQ(L.Norm(), 1);
  EXPECT_EQ(L.Sigma(), 1.0);
  EXPECT_EQ(ErrorText([&] { L.Items(0); }), "List index (0) out of bounds");
  L.SetMetric(2);
  L.SetNorm(3);
  L.SetSigma(0.5);
  EXPECT_EQ(L.Metric(), 2);
  EXPECT_EQ(L.Norm(), 3);
  EXPECT_EQ(L.Sigma(), 0.5);
}

// Rows are handed over as unique_ptr, and Items gives back the very pointer handed in.
TEST(LRSMFv2Test, OwnsRowsAddDeleteClear) {
  LRSMFv2 L;
  for (int i = 0; i < 4; ++i) {
    auto R = std::make_unique<LRDsc>();
    R->SetPrp(i);
    R->Add(RDsc{i + 1, 1.0, "Dsc" + std::to_string(i + 1)});
    LRDsc* Raw = R.get();
    EXPECT_EQ(L.Add(std::move(R)), i);
    EXPECT_EQ(L.Items(i), Raw);
  }
  ASSERT_EQ(L.Count(), 4);
  EXPECT_EQ(ErrorText([&] { L.Items(4); }), "List index (4) out of bounds");
  EXPECT_EQ(ErrorText([&] { L.Items(-1); }), "List index (-1) out of bounds");

  // The later rows move down after the delete, so labels 0, 2 and 3 remain in that order.
  L.Delete(1);
  ASSERT_EQ(L.Count(), 3);
  EXPECT_EQ(L.Items(0)->Prp(), 0.0);
  EXPECT_EQ(L.Items(1)->Prp(), 2.0);
  EXPECT_EQ(L.Items(2)->Prp(), 3.0);
  // A failed Delete leaves the count unchanged.
  EXPECT_EQ(ErrorText([&] { L.Delete(3); }), "List index (3) out of bounds");
  EXPECT_EQ(L.Count(), 3);

  L.Clear();
  EXPECT_EQ(L.Count(), 0);
  // The result of ReadLnSVM goes straight into Add, as ReadAll does.
  EXPECT_EQ(L.Add(ReadLnSVM("1 2:3")), 0);
  EXPECT_EQ(L.Items(0)->Items(0)->Idx, 2);
  // The rows still held are freed by the destructor (the sanitizer build checks leaks).
}

// ---------------------------------------------------------------------------------------
// Splitting

struct SplitCase {
  std::string Text;
  char Delimiter;
  std::vector<std::string> Tokens;
};

// An explicit delimiter gives empty tokens where two meet or at either end, while any character of
// code 32 or below separates without ever giving an empty token, and an empty or all-blank text
// gives no tokens at all.
TEST(SVMSplitTest, Table) {
  const std::vector<SplitCase> Cases = {
      {"12:0.5", ':', {"12", "0.5"}},
      {"12:", ':', {"12", ""}},
      {":5", ':', {"", "5"}},
      {"12", ':', {"12"}},
      {"5:1:2", ':', {"5", "1", "2"}},
      {"::", ':', {"", "", ""}},
      {"", ':', {}},
      {"", ' ', {}},
      {" \t\r\n ", ' ', {}},
      {"a b", ' ', {"a", "b"}},
      {"  a \t  b\tc\r", ' ', {"a", "b", "c"}},
      {"1\x01" "2", ' ', {"1", "2"}},  // any code up to 32 separates
      {"1 2:0.5 3:1", ' ', {"1", "2:0.5", "3:1"}},
      // Double quotes: the token loses them, keeps blanks, "" inside stands for one.
      {"1 \"2:1\"", ' ', {"1", "2:1"}},
      {"\"a b\" c", ' ', {"a b", "c"}},
      {"\"a\"\"b\"", ' ', {"a\"b"}},
      {"\"\"", ' ', {""}},
      {"1 \"\" 2", ' ', {"1", "", "2"}},
      {"\"abc", ' ', {"abc"}},  // no closing quote: to the end
      {"\"x\"y z", ' ', {"x", "y", "z"}},
      {"\"1:2\":3", ':', {"1:2", "3"}},
      // With ":" as delimiter blanks still end a token.
      {"2: 1", ':', {"2", "1"}},
      {" 12 ", ':', {"12"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE("[" + C.Text + "] at '" + std::string(1, C.Delimiter) + "'");
    EXPECT_EQ(SVMSplit(C.Text, C.Delimiter), C.Tokens);
  }
}

TEST(SVMSplitTest, ReusedTokenListIsClearedFirst) {
  std::vector<std::string> T = {"old", "tokens"};
  // A reused list is emptied first, so an empty text leaves none of the old tokens behind.
  SVMSplit("", ' ', T);
  EXPECT_TRUE(T.empty());
  SVMSplit("7:8", ':', T);
  EXPECT_EQ(T, (std::vector<std::string>{"7", "8"}));
}

// ---------------------------------------------------------------------------------------
// Number conversion

struct FloatCase {
  std::string Text;
  bool Converts;
  double Value;
};

// Leading spaces are allowed, INF and NaN in any case and with a sign, and values outside the
// double range round to an infinity or a signed zero instead of failing.
TEST(SVMStrToFloatTest, ConvertingTexts) {
  const std::vector<FloatCase> Cases = {
      {"2.5", true, 2.5},
      {"-7.25", true, -7.25},
      {"+2.5e1", true, 25.0},
      {"1e-2", true, 0.01},
      {"1E3", true, 1000.0},
      {"1e+3", true, 1000.0},
      {"0.1", true, 0.1},
      {"007", true, 7.0},
      {"0", true, 0.0},
      {"-0", true, -0.0},
      {"  3", true, 3.0},
      {"   -4.5e-1", true, -0.45},
      {".5", true, 0.5},
      {"5.", true, 5.0},
      {"-.5e1", true, -5.0},
      {"1.234567890123456e10", true, 1.234567890123456e10},
      {"0.708333", true, 0.708333},
      {"1.7976931348623157e308", true, std::numeric_limits<double>::max()},
      {"4.9406564584124654e-324", true, std::numeric_limits<double>::denorm_min()},
      // Halfway between 1 and the next double: rounds to even.
      {"1.00000000000000011102230246251565404236316680908203125", true, 1.0},
      {"INF", true, kInf},
      {"inf", true, kInf},
      {"+iNf", true, kInf},
      {"-Inf", true, -kInf},
      {"NaN", true, kNaN},
      {"-nan", true, kNaN},
      {"  nan", true, kNaN},
      // Beyond the double range: the nearest values are the infinities and signed zero.
      {"1e400", true, kInf},
      {"-1e400", true, -kInf},
      {"1e99999999999999999999", true, kInf},
      {"1e-400", true, 0.0},
      {"-1e-400", true, -0.0},
      {"0e999999", true, 0.0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE("[" + C.Text + "]");
    // Preset to 123 so that a result which is never written shows as a mismatch.
    double V = 123.0;
    EXPECT_TRUE(SVMStrToFloat(C.Text, V));
    EXPECT_TRUE(SameDouble(V, C.Value)) << V << " expected " << C.Value;
  }
  double V = 0.0;
  // SameDouble ignores the sign of a NaN, so the sign kept from "-nan" is checked here on its own.
  ASSERT_TRUE(SVMStrToFloat("-nan", V));
  EXPECT_TRUE(std::signbit(V));
}

// A failure writes 0 to V instead of leaving it as it was; a leading tab fails although leading
// spaces pass, and so does any trailing character, a blank included.
TEST(SVMStrToFloatTest, NonConvertingTextsGiveZero) {
  const std::vector<std::string> Cases = {
      "", " ", "+", "-", ".", "-.", "1,5", "abc", "?", "1e", "1e+", "e5", ".e5", "2.5 ",
      "\t2.5", "- 5", "++1", "+-1", "1..2", "1.2.3", "1e5.5", "1e 5", "0x10", "1d5",
      "infinity", "Inf ", "in", "nan(1)", "nana", "5:1", std::string("1\0", 2), "\xC2\xA0" "1",
  };
  for (const auto& Text : Cases) {
    SCOPED_TRACE("[" + Text + "]");
    double V = 123.0;
    EXPECT_FALSE(SVMStrToFloat(Text, V));
    EXPECT_TRUE(SameDouble(V, 0.0)) << V;
  }
}

TEST(SVMStrToFloatTest, TextOf256CharactersNeverConverts) {
  // 255 characters is the longest text that converts, and leading spaces count toward that length,
  // as the two blank-padded texts show.
  const std::string Short = std::string(254, '0') + "1";  // 255 characters
  double V = 0.0;
  EXPECT_TRUE(SVMStrToFloat(Short, V));
  EXPECT_EQ(V, 1.0);
  EXPECT_FALSE(SVMStrToFloat("0" + Short, V));
  EXPECT_EQ(V, 0.0);
  EXPECT_FALSE(SVMStrToFloat(std::string(255, ' ') + "1", V));
  EXPECT_TRUE(SVMStrToFloat(std::string(254, ' ') + "1", V));
  EXPECT_EQ(V, 1.0);
}

TEST(SVMStrToFloatTest, LeavesNoFloatingPointFailurePending) {
  double V = 0.0;
  for (const char* Text : {"1e400", "-1e-400", "4.9e-324", "0.1", "nan", "-inf"}) {
    // Cleared before each text, so FPCheck sees only what the conversion itself left pending;
    // overflowing, underflowing and denormal texts must leave nothing that a later check would
    // raise.
    FPClear();
    ASSERT_TRUE(SVMStrToFloat(Text, V)) << Text;
    EXPECT_EQ(ErrorText([] { FPCheck(); }), "<no error>") << Text;
  }
}

TEST(SVMStrToFloatTest, IndependentOfGlobalLocale) {
  // Results are taken while the German locale is in force and checked only after Restore; "2,5"
  // must still fail, so a comma is never read as the decimal point.
  TScopedLocale Locale;
  SET_LOCALE_OR_SKIP(Locale, "de_DE.UTF-8");
  double V = 0.0;
  const bool Dot = SVMStrToFloat("2.5", V);
  const double DotValue = V;
  const bool Comma = SVMStrToFloat("2,5", V);
  std::unique_ptr<LRDsc> R;
  // The line reader converts its values the same way, so its pairs follow the dot rule too.
  const std::string Err = ErrorText([&] { R = ReadLnSVM("-7.25 1:3 4:0.5 17:1e-2"); });
  Locale.Restore();

  EXPECT_TRUE(Dot);
  EXPECT_EQ(DotValue, 2.5);
  EXPECT_FALSE(Comma);
  ASSERT_EQ(Err, "<no error>");
  EXPECT_EQ(R->Prp(), -7.25);
  ASSERT_EQ(R->Count(), 3);
  EXPECT_EQ(R->Items(1)->Cnt, 0.5);
  EXPECT_EQ(R->Items(2)->Cnt, 0.01);
}

// The one validator with the rules of its two users: the SVM reader (the defaults) and a
// form field (no blanks, no words, no length limit, no overflow to infinity).
TEST(StrToFloatStrictTest, RulesSelectWhatConverts) {
  const TNumberText Svm{};
  // Form refuses leading blanks, the words inf and nan and overflow to infinity, but still accepts
  // underflow to a signed zero; the 300-digit text converts only under Form, because the length
  // limit of Svm rejects it.
  const TNumberText Form{false, false, 0, false};
  struct Case {
    std::string Text;
    bool Svm, Form;
  };
  const std::vector<Case> Cases = {
      {"2.5", true, true},     {"+2.5e1", true, true},  {"-1e-400", true, true}, {".5", true, true},
      {" 2.5", true, false},   {"inf", true, false},    {"-Nan", true, false},   {"1e400", true, false},
      {"1,5", false, false},   {"2.5 ", false, false},  {"", false, false},      {"0x10", false, false},
      {std::string(300, '1'), false, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text.substr(0, 20));
    double V = 7.0;
    EXPECT_EQ(StrToFloatStrict(C.Text, V, Svm), C.Svm);
    // V is preset again so that the Form call alone decides whether it is left untouched.
    V = 7.0;
    EXPECT_EQ(StrToFloatStrict(C.Text, V, Form), C.Form);
    if (!C.Form) {
      EXPECT_EQ(V, 7.0);  // a failure leaves the value alone
    }
  }
}

struct IntCase {
  std::string Text;
  std::int32_t Value;
};

TEST(SVMStrToIntTest, WholeNumbers) {
  // Leading zeros never count toward overflow: the 24-digit text of value 12 converts. The minimum
  // is written as an int expression, since the literal 2147483648 alone has a wider type.
  const std::vector<IntCase> Cases = {
      {"7", 7}, {"007", 7}, {"-3", -3}, {"+5", 5}, {"0", 0}, {"-0", 0},
      {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"000000000000000000000012", 12},
  };
  for (const auto& C : Cases) EXPECT_EQ(SVMStrToInt(C.Text), C.Value) << "[" << C.Text << "]";
}

TEST(SVMStrToIntTest, OtherTextsRaiseInvalidInteger) {
  // Anything but an optional sign and decimal digits raises, a blank on either side included, and
  // so does any value outside the int32 range; the message quotes the text.
  const std::vector<std::string> Cases = {
      "", "+", "-", "a", "1.5", "1e3", "12a", " 5", "5 ", "+-5", "--5", "0x10", "$10",
      "2147483648", "-2147483649", "4294967296", "99999999999999999999",
  };
  for (const auto& Text : Cases)
    EXPECT_EQ(ErrorText([&] { SVMStrToInt(Text); }), "\"" + Text + "\" is an invalid integer") << "[" << Text << "]";
}

// ---------------------------------------------------------------------------------------
// The line reader

TEST(ReadLnSVMTest, Lines) {
  const std::vector<RDsc> Basic = {{2, 0.5, "Dsc2"}, {3, 1.0, "Dsc3"}};
  // The first token is always the label: one that does not convert becomes -inf without failing
  // the line. A pair with a second colon keeps only the first two parts.
  const std::vector<std::pair<std::string, ExpRow>> Cases = {
      {"-7.25 1:3 4:0.5 17:1e-2", Row(-7.25, {{1, 3.0, "Dsc1"}, {4, 0.5, "Dsc4"}, {17, 0.01, "Dsc17"}})},
      {"1 2:0.5 3:1", Row(1.0, Basic)},
      // Blanks of any kind and number, a trailing CR and leading blanks change nothing.
      {"1\t2:0.5    3:1", Row(1.0, Basic)},
      {"1 2:0.5 3:1\r", Row(1.0, Basic)},
      {"   \t1 2:0.5 3:1", Row(1.0, Basic)},
      {"1 2:0.5 3:1   ", Row(1.0, Basic)},
      {"1\x0b" "2:0.5\x1f" "3:1", Row(1.0, Basic)},
      // Only a label.
      {"4.5", Row(4.5)},
      {"  4.5  ", Row(4.5)},
      // Labels.
      {"+2.5e1 1:1", Row(25.0, {{1, 1.0, "Dsc1"}})},
      {"INF", Row(kInf)},
      {"-nan", Row(kNaN)},
      {"1,5 2:1", Row(-kInf, {{2, 1.0, "Dsc2"}})},
      {"abc", Row(-kInf)},
      {"?", Row(-kInf)},
      {"3:1.5 4:2", Row(-kInf, {{4, 2.0, "Dsc4"}})},  // the first token is always the label
      {"1 2:1e400 3:-inf", Row(1.0, {{2, kInf, "Dsc2"}, {3, -kInf, "Dsc3"}})},
      // Index texts: the name keeps them as written.
      {"1 007:2 -3:2 +4:1", Row(1.0, {{7, 2.0, "Dsc007"}, {-3, 2.0, "Dsc-3"}, {4, 1.0, "Dsc+4"}})},
      {"1 0:5", Row(1.0, {{0, 5.0, "Dsc0"}})},
      {"1 5:1:2", Row(1.0, {{5, 1.0, "Dsc5"}})},
      // Repeated and descending indices stay as written.
      {"1 3:1 3:2 1:4", Row(1.0, {{3, 1.0, "Dsc3"}, {3, 2.0, "Dsc3"}, {1, 4.0, "Dsc1"}})},
      // Quoted tokens lose their quotes; a blank inside stays part of the token.
      {"1 \"2:1\"", Row(1.0, {{2, 1.0, "Dsc2"}})},
      {"1 \"2: 1\" 4:2", Row(1.0, {{2, 1.0, "Dsc2"}, {4, 2.0, "Dsc4"}})},
      {"\"2.5\" 1:1", Row(2.5, {{1, 1.0, "Dsc1"}})},
  };
  for (const auto& [Line, Exp] : Cases) ExpectLine(Line, Exp, "case");
}

TEST(ReadLnSVMTest, Failures) {
  // Raised when the line has no tokens at all, or when a pair token splits into none, as an empty
  // quoted token does.
  const std::string NoToken = "List index (0) out of bounds";
  // Raised for a pair without a colon, whose split gives the index part only.
  const std::string NoValue = "List index (1) out of bounds";
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"", NoToken},
      {"   ", NoToken},
      {"\t \r", NoToken},
      {"1 12", NoValue},
      {"1 2:1 12", NoValue},
      {"1 2:0.5 \"\"", NoToken},  // an empty quoted token has no index part
      {"1 a:1", "\"a\" is an invalid integer"},
      {"1 :5", "\"\" is an invalid integer"},
      {"1 1.5:2", "\"1.5\" is an invalid integer"},
      {"1 2147483648:1", "\"2147483648\" is an invalid integer"},
      {"1 0x1F:1", "\"0x1F\" is an invalid integer"},
      // The index converts before the value part is looked for.
      {"1 abc", "\"abc\" is an invalid integer"},
      {"1.0 3:2.5 11:-5.2 # a comment", "\"#\" is an invalid integer"},
      // A value that does not convert ends the read: a silent 0 would change the map.
      {"1 3:abc", "the value \"abc\" of descriptor 3 is not a number"},
      {"1 2:1 3:1,5", "the value \"1,5\" of descriptor 3 is not a number"},
      {"1 5:6q", "the value \"6q\" of descriptor 5 is not a number"},
      {"1 3:", "the value \"\" of descriptor 3 is not a number"},
      {"1 007:0x10", "the value \"0x10\" of descriptor 7 is not a number"},
      {"1 4:1e", "the value \"1e\" of descriptor 4 is not a number"},
      {"1 4:\"\"", "the value \"\" of descriptor 4 is not a number"},
      // Unquoted, a blank splits the pair: "2:" has an empty value.
      {"1 2: 1", "the value \"\" of descriptor 2 is not a number"},
  };
  for (const auto& [Line, Text] : Cases) ExpectLine(Line, Fails(Text), "case");
}

TEST(ReadLnSVMTest, FailuresSayTheFileAndTheLine) {
  // A list-index or integer failure gets the place appended in parentheses; a value failure puts
  // it in front, after "ERROR:".
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"", "List index (0) out of bounds (file \"rows.svm\", line 600)"},
      {"1 12", "List index (1) out of bounds (file \"rows.svm\", line 600)"},
      {"1 9x7:1", "\"9x7\" is an invalid integer (file \"rows.svm\", line 600)"},
      {"1 3:1,5", "ERROR: file \"rows.svm\", line 600: the value \"1,5\" of descriptor 3 is not a number"},
  };
  for (const auto& [Line, Text] : Cases)
    EXPECT_EQ(ErrorText([&] { ReadLnSVM(Line, "rows.svm", 600); }), Text) << "[" << Line << "]";
  // With a place given, a good line reads just as it does without one.
  EXPECT_EQ(ReadLnSVM("2 1:3", "rows.svm", 1)->Items(0)->Cnt, 3.0);
}

// ---------------------------------------------------------------------------------------
// Whole files through the line reader

TEST(ReadLnSVMFileTest, HeartScaleReadsEveryRow) {
  const std::string Path = DataFile("libsvm/heart_scale");
  LRSMFv2 Rows;
  int FailedRow = 0;
  // ASSERT: a failed read would leave Rows short and the indexing below out of range.
  ASSERT_EQ(ReadAll(Path, Rows, FailedRow), "<no error>");
  ASSERT_EQ(Rows.Count(), 270);

  // First line: "+1 1:0.708333 2:1 3:1 4:-0.320755 5:-0.105023 6:-1 7:1 8:-0.419847 9:-1
  // 10:-0.225806 12:1 13:-1 " (index 11 missing, a blank at the end).
  const std::vector<RDsc> First = {
      {1, 0.708333, "Dsc1"}, {2, 1.0, "Dsc2"}, {3, 1.0, "Dsc3"}, {4, -0.320755, "Dsc4"},
      {5, -0.105023, "Dsc5"}, {6, -1.0, "Dsc6"}, {7, 1.0, "Dsc7"}, {8, -0.419847, "Dsc8"},
      {9, -1.0, "Dsc9"}, {10, -0.225806, "Dsc10"}, {12, 1.0, "Dsc12"}, {13, -1.0, "Dsc13"},
  };
  const LRDsc* R0 = Rows.Items(0);
  EXPECT_EQ(R0->Prp(), 1.0);
  ASSERT_EQ(R0->Count(), 12);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(R0->Items(i)->Idx, First[i].Idx);
    EXPECT_EQ(R0->Items(i)->Cnt, First[i].Cnt);
    EXPECT_EQ(R0->Items(i)->Nme, First[i].Nme);
  }
  // Last line: "+1 1:0.583333 ... 10:-0.516129 12:1 13:-1 ".
  const LRDsc* RL = Rows.Items(269);
  EXPECT_EQ(RL->Prp(), 1.0);
  ASSERT_EQ(RL->Count(), 12);
  EXPECT_EQ(RL->Items(0)->Cnt, 0.583333);
  EXPECT_EQ(RL->Items(9)->Cnt, -0.516129);
  EXPECT_EQ(RL->Last()->Idx, 13);

  // The file holds 120 rows labelled +1, 150 labelled -1 and 3378 pairs, all with
  // ascending indices in 1..13.
  int Plus = 0, Minus = 0, Pairs = 0;
  // Each row is tallied once; a row with any other label counts toward neither Plus nor Minus.
  for (int r = 0; r < Rows.Count(); ++r) {
    const LRDsc* R = Rows.Items(r);
    Plus += R->Prp() == 1.0;
    Minus += R->Prp() == -1.0;
    Pairs += R->Count();
    for (int i = 0; i < R->Count(); ++i) {
      EXPECT_GE(R->Items(i)->Idx, 1);
      EXPECT_LE(R->Items(i)->Idx, 13);
      if (i > 0) {
        EXPECT_LT(R->Items(i - 1)->Idx, R->Items(i)->Idx) << "row " << r + 1;
      }
    }
  }
  EXPECT_EQ(Plus, 120);
  EXPECT_EQ(Minus, 150);
  EXPECT_EQ(Pairs, 3378);
}

struct DataSetCase {
  std::string File;
  int Rows;
  int MaxIdx;
  // Whether each row's label must be its 1-based row number.
  bool RowNumberLabel;
};

TEST(ReadLnSVMFileTest, DescriptorDataSets) {
  // Positive integer counts with ascending indices in 1..MaxIdx.
  const std::vector<DataSetCase> Cases = {
      {"svm/solubility.test.257.morgan2c_2048.svm", 257, 2048, false},
      {"svm/solubility_all.1282.morgan2c_unfolded.svm", 1282, 5124, false},
      {"svm/combined_4282.morgan2c_2048.svm", 4282, 2048, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    LRSMFv2 Rows;
    int FailedRow = 0;
    ASSERT_EQ(ReadAll(DataFile(C.File), Rows, FailedRow), "<no error>");
    ASSERT_EQ(Rows.Count(), C.Rows);
    // Every violation adds to Bad, so one expectation reports the total rather than one failure
    // per item.
    int Largest = 0, Bad = 0;
    for (int r = 0; r < Rows.Count(); ++r) {
      const LRDsc* R = Rows.Items(r);
      if (C.RowNumberLabel) Bad += R->Prp() != r + 1.0;
      Bad += !std::isfinite(R->Prp());
      for (int i = 0; i < R->Count(); ++i) {
        const RDsc* D = R->Items(i);
        // Each count must be a whole number of at least 1, and each name "Dsc" followed by the
        // plain decimal index.
        Bad += D->Idx < 1 || D->Cnt < 1.0 || D->Cnt != std::floor(D->Cnt);
        Bad += i > 0 && R->Items(i - 1)->Idx >= D->Idx;
        Bad += D->Nme != "Dsc" + std::to_string(D->Idx);
        Largest = std::max(Largest, D->Idx);
      }
    }
    EXPECT_EQ(Bad, 0);
    // The indices must reach MaxIdx exactly, not merely stay within it.
    EXPECT_EQ(Largest, C.MaxIdx);
  }
}

TEST(ReadLnSVMFileTest, SmallFilesRowByRow) {
  // Comments are no part of the format: their words are read as pairs.
  ExpectFileRows(DataFile("libsvm/sklearn_svmlight_classification.txt"),
                 {
                     Fails("\"comment\" is an invalid integer"),
                     Fails("\"note\" is an invalid integer"),
                     Fails("\"#\" is an invalid integer"),  // after 3:2.5, a tab, 11:-5.2 16:1.5
                     Row(2.0, {{6, 1.0, "Dsc6"}, {13, -3.0, "Dsc13"}}),
                     Fails("\"another\" is an invalid integer"),
                     Row(3.0, {{21, 27.0, "Dsc21"}}),
                     Fails("\"#\" is an invalid integer"),
                     Fails("\"#\" is an invalid integer"),
                     Fails("\"#\" is an invalid integer"),
                 });
  // A label that does not convert is accepted.
  ExpectFileRows(DataFile("libsvm/sklearn_svmlight_invalid.txt"),
                 {
                     Row(-kInf, {{2, 2.5, "Dsc2"}, {10, -5.2, "Dsc10"}, {15, 1.5, "Dsc15"}}),
                     Row(2.0, {{5, 1.0, "Dsc5"}, {12, -3.0, "Dsc12"}}),
                     Row(3.0, {{20, 27.0, "Dsc20"}}),
                 });
  // Descending indices are kept in file order, not sorted.
  ExpectFileRows(DataFile("libsvm/sklearn_svmlight_invalid_order.txt"),
                 {Row(-1.0, {{5, 2.5, "Dsc5"}, {2, -5.2, "Dsc2"}, {15, 1.5, "Dsc15"}})});
  ExpectFileRows(DataFile("libsvm/sklearn_svmlight_multilabel.txt"),
                 {
                     Fails("\"multilabel\" is an invalid integer"),
                     Row(-kInf, {{2, 2.5, "Dsc2"}, {10, -5.2, "Dsc10"}, {15, 1.5, "Dsc15"}}),
                     Row(2.0, {{5, 1.0, "Dsc5"}, {12, -3.0, "Dsc12"}}),
                     Row(-kInf, {{11, 26.0, "Dsc11"}}),  // " 2:3.5 11:26": the pair is the label
                     Row(-kInf, {{20, 27.0, "Dsc20"}}),
                 });
}

TEST(ReadLnSVMFileTest, FirstFailureEndsTheRead) {
  LRSMFv2 Rows;
  int FailedRow = 0;
  // The very first line fails, so FailedRow is 1; Rows is then reused for a file that fails to
  // open before any line is read.
  EXPECT_EQ(ReadAll(DataFile("libsvm/sklearn_svmlight_classification.txt"), Rows, FailedRow),
            "\"comment\" is an invalid integer");
  EXPECT_EQ(FailedRow, 1);
  EXPECT_EQ(ReadAll(DataFile("libsvm/no_such_file.svm"), Rows, FailedRow),
            "Unable to open file \"" + DataFile("libsvm/no_such_file.svm") + "\"");
}

struct FileCase {
  std::string Name;
  std::string Bytes;
  std::string Error;  // "<no error>" when every line reads
  int FailedRow;      // the row of the failure, 0 when none
  int Rows;           // rows read before the end or the failure
};

TEST(ReadLnSVMFileTest, LineBreaksAndEmptyLines) {
  const std::string NoToken = "List index (0) out of bounds";
  // LF, CR LF and a lone CR each end a line, and a last line without a break still reads. A single
  // break at the end adds no line, but an empty or blank line, even the last one, fails with
  // NoToken at its own line number.
  const std::vector<FileCase> Cases = {
      {"lf_end.svm", "1 1:2\n2 2:3\n", "<no error>", 0, 2},
      {"no_end.svm", "1 1:2\n2 2:3", "<no error>", 0, 2},
      {"crlf.svm", "1 1:2\r\n2 2:3\r\n", "<no error>", 0, 2},
      {"cr.svm", "1 1:2\r2 2:3\r", "<no error>", 0, 2},
      {"empty_last.svm", "1 1:2\n2 2:3\n\n", NoToken, 3, 2},
      {"empty_inner.svm", "1 1:2\n\n2 2:3\n", NoToken, 2, 1},
      {"blank_inner.svm", "1 1:2\n \t \n2 2:3\n", NoToken, 2, 1},
      {"crlf_empty_last.svm", "1 1:2\r\n\r\n", NoToken, 2, 1},
      {"empty.svm", "", "<no error>", 0, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    LRSMFv2 Rows;
    int FailedRow = 0;
    // The prefix keeps these names apart from the other temporary files of the process.
    EXPECT_EQ(ReadAll(TempFile("iosvm_" + C.Name, C.Bytes), Rows, FailedRow), C.Error);
    EXPECT_EQ(FailedRow, C.FailedRow);
    ASSERT_EQ(Rows.Count(), C.Rows);
    // Row r carries label r + 1 and the single index r + 1, which shows that no line was dropped
    // or merged.
    for (int r = 0; r < Rows.Count(); ++r) {
      EXPECT_EQ(Rows.Items(r)->Prp(), r + 1.0);
      ASSERT_EQ(Rows.Items(r)->Count(), 1);
      EXPECT_EQ(Rows.Items(r)->Items(0)->Idx, r + 1);
    }
  }
}

// The row source numbers lines as lines of the file, also across sources on one reader.
TEST(SVMLinesTest, CountsLinesOfTheFileAcrossSourcesAndRewinds) {
  const std::string Path = TempFile("iosvm_lines.svm", "1 1:1\n2 2:2\n3 3:3\n4 4:x\n");
  const std::string Bad = "ERROR: file \"" + Path + "\", line 4: the value \"x\" of descriptor 4 is not a number";
  {
    TSVMFile RF(Path);
    // After this call the next row read is the second line of the file.
    EXPECT_EQ(SVMSkipLines(RF, 1, 3), 2);
    {
      TSVMLines Lines(RF);
      EXPECT_EQ(Lines.Line(), 1);
      EXPECT_EQ(Lines.ReadRow()->Prp(), 2.0);
      EXPECT_EQ(Lines.Line(), 2);
    }
    TSVMLines Lines(RF);
    EXPECT_EQ(Lines.ReadRow()->Prp(), 3.0);
    EXPECT_EQ(ErrorText([&] { Lines.ReadRow(); }), Bad);
    EXPECT_TRUE(Lines.Eof());
  }
  {
    TSVMFile RF(Path);
    {
      TSVMLines Lines(RF);
      for (int i = 0; i < 3; ++i) Lines.Skip();
    }
    RF.Reset();
    TSVMLines Lines(RF);
    EXPECT_EQ(Lines.ReadRow()->Prp(), 1.0);
    EXPECT_EQ(Lines.Line(), 1);
  }
  // A plain reader is counted from where the source starts.
  TFileReader Plain(Path);
  Plain.ReadLn();
  TSVMLines Lines(Plain);
  EXPECT_EQ(Lines.ReadRow()->Prp(), 2.0);
  EXPECT_EQ(Lines.Line(), 1);
}

TEST(SVMLinesTest, WindowMessagesEveryFewHundredLines) {
  std::string Text;
  for (int i = 1; i <= 1000; ++i) Text += std::to_string(i) + " 1:1\n";
  const std::string Path = TempFile("iosvm_many.svm", Text);
  int Calls = 0;
  // The hook captures the local Calls by reference, so it is removed before the test ends.
  SetProcessMessagesHook([&] { ++Calls; });
  {
    TSVMFile RF(Path);
    TSVMLines Lines(RF);
    while (!Lines.Eof()) Lines.ReadRow();
  }
  SetProcessMessagesHook(nullptr);
  EXPECT_EQ(Calls, 3);  // after lines 256, 512 and 768
}

// Lines drawn from the characters that matter to the format: ParseLnSVM agrees with
// ReadLnSVM on every one.
TEST(ParseLnSVMTest, AgreesWithTheLineReaderOnRandomLines) {
  // The pieces cover signs, exponents, colons, blanks and control characters, a NUL, a quote,
  // words, the int32 limit, 15- and 16-digit numbers and non-ASCII bytes.
  const std::vector<std::string> Pieces = {
      "1", "7", "0", "00", "12", "2147483647", "2147483648", "-", "+", ".", "e", "E", "e-", "5e3", ":", "::",
      " ", "  ", "\t", "\r", std::string(1, '\0'), "\x1f", "\"", "a", "inf", "NaN", ",", "1:2", "3:0.5",
      "1e400", "0.1", "123456789012345", "1234567890123456", "\xC3\xA9",
  };
  // A fixed seed makes the 20000 lines the same on every run.
  std::mt19937 Gen(20260);
  std::uniform_int_distribution<size_t> Pick(0, Pieces.size() - 1);
  std::uniform_int_distribution<int> Len(0, 12);
  for (int n = 0; n < 20000; ++n) {
    std::string Line;
    for (int k = Len(Gen); k > 0; --k) Line += Pieces[Pick(Gen)];
    SCOPED_TRACE("line [" + Line + "]");
    ExpectSameParse(Line);
    // Stops at the first disagreement so that one bad line does not flood the output.
    if (::testing::Test::HasFailure()) break;
  }
}

// ---------------------------------------------------------------------------------------
// The row source of the model readers against the line-by-line one

// What a source gave: each row's line, label and pairs as text, then the failure.
struct TSeen {
  // One text per row, as RowText builds it.
  std::vector<std::string> Rows;
  std::string Error = "<no error>";
  // Stays -1 when the parallel source raised, since its count is then never returned.
  long long Count = -1;
};

// %a prints a double exactly in hexadecimal, so two texts match only when labels and values are
// equal, the sign of zero included; the line number and the raw text are part of the text too.
std::string RowText(long long Line, double Prp, const std::vector<TSVMPair>& Pairs, std::string_view Text) {
  std::string S = std::to_string(Line) + " [" + std::string(Text) + "] ";
  char B[32];
  std::snprintf(B, sizeof B, "%a", Prp);
  S += B;
  for (const TSVMPair& P : Pairs) {
    std::snprintf(B, sizeof B, " %d:%a", P.Idx, P.Cnt);
    S += B;
  }
  return S;
}

// The parallel source, from RF's current line on.
TSeen Parallel(TFileReader& RF, int L) {
  TSeen Seen;
  Seen.Error = ErrorText([&] {
    // Each row is copied out of the view the callback receives; the returned count is compared
    // with the serial line count.
    Seen.Count = ReadSVMRows(RF, L, [&](const TSVMRow& R) {
      Seen.Rows.push_back(RowText(R.Line, R.Prp, std::vector<TSVMPair>(R.begin(), R.end()), R.Text));
    });
  });
  return Seen;
}

// The same lines one by one through ReadLnSVM, as the model readers took them (a plain
// reader from its first line: lines count from 1).
TSeen Serial(TFileReader& RF, int L) {
  // A limit L of 0 or more stops after line max(L, 1); a negative L reads to the end.
  TSeen Seen;
  long long Count = 0;
  Seen.Error = ErrorText([&] {
    while (!RF.Eof()) {
      const std::string S = RF.ReadLn();
      ++Count;
      // The file name and the running line number are passed so that a failure names the same
      // place as the parallel source.
      const std::unique_ptr<LRDsc> R = ReadLnSVM(S, RF.FileName(), Count);
      std::vector<TSVMPair> Pairs;
      for (const RDsc& D : *R) Pairs.push_back(TSVMPair{D.Idx, D.Cnt});
      Seen.Rows.push_back(RowText(Count, R->Prp(), Pairs, S));
      if (L >= 0 && Count >= L) break;
    }
  });
  // Set even after a raise, to the number of lines tried.
  Seen.Count = Count;
  return Seen;
}

void ExpectSameSeen(const TSeen& Got, const TSeen& Want) {
  EXPECT_EQ(Got.Error, Want.Error);
  // Counts are compared only without a failure: the parallel count is then -1 while the serial one
  // holds the lines tried.
  if (Want.Error == "<no error>") {
    EXPECT_EQ(Got.Count, Want.Count);
  }
  ASSERT_EQ(Got.Rows.size(), Want.Rows.size());
  // ASSERT stops at the first row that differs.
  for (size_t r = 0; r < Got.Rows.size(); ++r) ASSERT_EQ(Got.Rows[r], Want.Rows[r]) << "row " << r + 1;
}

class SVMRowsTest : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override {
    // Each run sets the thread count of its parameter and puts the previous one back in TearDown,
    // so other tests keep the global setting.
    FSaved = ParallelThreads();
    SetParallelThreads(GetParam());
  }
  void TearDown() override { SetParallelThreads(FSaved); }

private:
  int FSaved = 1;
};

std::string ReadBytesOf(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

TEST_P(SVMRowsTest, RealFilesGiveTheRowsOfTheLineReader) {
  for (const char* Rel : {"svm/combined_4282.morgan2c_2048.svm", "svm/solubility_all.1282.morgan2c_unfolded.svm",
                          "libsvm/heart_scale", "libsvm/sklearn_svmlight_invalid.txt"}) {
    SCOPED_TRACE(Rel);
    TFileReader A(DataFile(Rel)), B(DataFile(Rel));
    ExpectSameSeen(Parallel(A, -1), Serial(B, -1));
    // The parallel source must have read the whole file as well.
    EXPECT_TRUE(A.Eof());
  }
}

// Eight batches' worth of real rows, a quoted pair among them, and CR LF line ends.
std::string ManyRows() {
  // The 4282-row file doubled gives 8564 rows, enough to cross the 4096 and 8192 batch edges; the
  // quoted pair follows, then a second file with each LF turned into CR LF.
  std::string T = ReadBytesOf(DataFile("svm/combined_4282.morgan2c_2048.svm"));
  T += T;
  std::string Sol = ReadBytesOf(DataFile("svm/solubility_all.1282.morgan2c_2048.svm"));
  size_t At = 0;
  while ((At = Sol.find('\n', At)) != std::string::npos) Sol.replace(At, 1, "\r\n"), At += 2;
  return T + "7 \"3:2\" 5:1\n" + Sol;
}

TEST_P(SVMRowsTest, LineCountsStopWhereTheLineReaderStops) {
  const std::string Path = TempFile("svmrows_many.svm", ManyRows());
  // L = 0 reads one line; batch edges at 4096 and 8192.
  for (int L : {0, 1, 64, 65, 4096, 4097, 9000, 20000}) {
    SCOPED_TRACE(L);
    TFileReader A(Path), B(Path);
    ExpectSameSeen(Parallel(A, L), Serial(B, L));
    // Both readers stand on the same next line.
    EXPECT_EQ(A.Eof(), B.Eof());
    if (!B.Eof()) {
      // The next line from each reader must match, so the parallel source took exactly as many
      // lines as the serial loop.
      EXPECT_EQ(A.ReadLn(), B.ReadLn());
    }
  }
}

// A damaged line k of the file: the failure of the line reader, with its line number, and
// every row before it seen, whichever part of which batch holds it.
TEST_P(SVMRowsTest, DamagedLineGivesTheLineReadersFailure) {
  const std::string Good = ManyRows();
  std::vector<size_t> Starts = {0};
  // Starts holds the offset of each line; a break that is the very last byte starts no further
  // line.
  for (size_t i = 0; i + 1 < Good.size(); ++i)
    if (Good[i] == '\n') Starts.push_back(i + 1);
  const long long NLines = static_cast<long long>(Starts.size());
  struct Damage {
    const char* What;
    std::string Line;
  };
  const Damage Kinds[] = {
      {"decimal comma", "5 3:1,5 9:1"}, {"no colon", "5 3:1 12"}, {"bad index", "5 1.5:2"},
      {"blank line", " \t"},            {"empty line", ""},       {"quoted bad index", "5 \"x:1\""},
  };
  // The first line, inside the first part, the last line of the first batch, the first of
  // a middle batch, a line deep in the last batch, the last line.
  const long long Where[] = {1, 30, 4096, 4097, 8193 + 700, NLines};
  int Kind = 0;
  for (long long K : Where) {
    // Kind advances after every run, so the six damages rotate over the twelve runs and each place
    // gets two different ones.
    for (int Rep = 0; Rep < 2; ++Rep, Kind = (Kind + 1) % 6) {
      const Damage& D = Kinds[Kind];
      SCOPED_TRACE(std::string(D.What) + " at line " + std::to_string(K));
      // K counts lines from 1, Starts from 0.
      const size_t From = Starts[static_cast<size_t>(K - 1)];
      const size_t To = Good.find('\n', From);
      std::string Bad = Good;
      // A line without a following break runs to the end of the text.
      const size_t Len = (To == std::string::npos ? Good.size() : To) - From;
      // Keep a CR of a CR LF line: the damage is the line's text.
      const bool Cr = Len > 0 && Good[From + Len - 1] == '\r';
      Bad.replace(From, Cr ? Len - 1 : Len, D.Line);
      const std::string Path = TempFile("svmrows_bad.svm", Bad);
      TFileReader A(Path), B(Path);
      // The serial read of the damaged file is the reference: it must fail, and at line K.
      const TSeen Want = Serial(B, -1);
      ASSERT_NE(Want.Error, "<no error>");
      ASSERT_NE(Want.Error.find("line " + std::to_string(K)), std::string::npos) << Want.Error;
      // The parallel source must raise the same text and give every row before the damaged line.
      ExpectSameSeen(Parallel(A, -1), Want);
    }
  }
}

TEST_P(SVMRowsTest, ProgressWhileMoreLinesFollow) {
  const std::string Path = TempFile("svmrows_progress.svm", ManyRows());
  std::vector<std::string> Said;
  // Each phase text reported is recorded in order.
  SetProgressHook([&](const std::string& Phase) { Said.push_back(Phase); });
  {
    TFileReader RF(Path);
    Parallel(RF, 8192);
  }
  {
    TFileReader RF(Path);
    Parallel(RF, -1);
  }
  SetProgressHook(nullptr);
  // A report comes only when another batch is to be read: the read limited to 8192 lines reports
  // once, the whole file twice.
  EXPECT_EQ(Said, (std::vector<std::string>{"reading rows 4 096", "reading rows 4 096", "reading rows 8 192"}));
}

// Every SVMRowsTest runs with 1 and with 8 threads, so splitting the work into batches must not
// change any result.
INSTANTIATE_TEST_SUITE_P(Threads, SVMRowsTest, ::testing::Values(1, 8));

}  // namespace
