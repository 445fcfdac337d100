/*
 * Tests three groups of helpers: number-to-text formatting, writing blocks of a matrix as
 * comma-joined lines into a string list, and dividing rows or columns by their sums. Fixed text
 * keeps a set number of decimals, while general text keeps a number of significant digits and
 * switches between plain and exponent form. The printing tests check each printed line against
 * FixedNumText of the same values, including large blocks printed in parallel. The normalising
 * tests compare each of four entry points with a serial reference, including what is left in place
 * after a floating-point failure at 1, 3 or 4 threads. ErrorText, as used here, runs a callable
 * and yields the text of the failure it raised, or "<no error>".
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "KESTOKernel/numerics/ulinalg.h"
#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/FPGuard.h"
#include "Platform/Parallel.h"

namespace {

// Special values have fixed texts in both formatters: "Nan", "+Inf" and "-Inf".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A value paired with its FixedNumText at the default of five decimals.
struct TextCase {
  double X;
  const char* Text;
};

// ---------------------------------------------------------------------------------------
// Fixed number text

TEST(FixedNumText, WorkedExamplesAndRules) {
  // Halves round away from zero, and a result that rounds to zero loses its minus sign, so -1E-6
  // gives "0.00000". The half is judged on the 17-significant-digit form rather than the exact
  // binary value, so 0.100005 rounds up even though it lies just below the half.
  const TextCase Cases[] = {
      {0.5, "0.50000"},
      {-0.5, "-0.50000"},
      {1E-6, "0.00000"},
      {-1E-6, "0.00000"},
      {99999.999996, "100000.00000"},
      {0.015625, "0.01563"},
      {-0.015625, "-0.01563"},
      {1.0, "1.00000"},
      {2.5, "2.50000"},
      {-7.0, "-7.00000"},
      {1234567.891234, "1234567.89123"},
      {0.0, "0.00000"},
      {-0.0, "0.00000"},
      {kNaN, "Nan"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
      // 17-digit form 5.0000000000000004e-6: the rounding position holds a 5.
      {0.000005, "0.00001"},
      {-0.000005, "-0.00001"},
      // Exact value 0.1000049999999999966..., 17-digit form 1.0000500000000000e-1: the
      // half is judged on the 17 digits and rounds away from zero.
      {0.100005, "0.10001"},
      {-0.100005, "-0.10001"},
      // 9.9999959999999994: the carry runs into a new integer digit.
      {9.999996, "10.00000"},
      {-9.999996, "-10.00000"},
      // Exact binary halves at the sixth decimal.
      {0.515625, "0.51563"},
      {0.046875, "0.04688"},
      {-0.078125, "-0.07813"},
      {1.015625, "1.01563"},
      // Integer digits beyond the 17th significant digit are written as 0.
      {1E20, "100000000000000000000.00000"},
      {-1E20, "-100000000000000000000.00000"},
      {123456789012345678901.0, "123456789012345680000.00000"},  // 1.2345678901234568e20
      {1E22, "10000000000000000000000.00000"},
      {9007199254740993.0, "9007199254740992.00000"},  // 2^53 + 1 is not a double
      // Tiny and denormal values.
      {5E-324, "0.00000"},
      {-5E-324, "0.00000"},
      {2.2250738585072014E-308, "0.00000"},
      {-3.9999999E-6, "0.00000"},
      {4.9E-6, "0.00000"},
      {5.1E-6, "0.00001"},
  };
  // Streaming the expected text names the failing case in the report.
  for (const auto& C : Cases) EXPECT_EQ(FixedNumText(C.X), C.Text) << C.Text;
}

// The integer part is never cut short. Only the first 17 significant digits come from the value,
// and the rest are written as zeros.
TEST(FixedNumText, HugeValuesKeepTheirFullIntegerPart) {
  // 1E300 is 1.0000000000000001e300 to 17 digits.
  EXPECT_EQ(FixedNumText(1E300), "10000000000000001" + std::string(284, '0') + ".00000");
  // The largest finite double has 309 integer digits: 17 from the value, then 292 zeros, with the
  // sign kept.
  const std::string M = FixedNumText(-1.7976931348623157E308);  // 17 digits, then zeros
  EXPECT_EQ(M, "-17976931348623157" + std::string(292, '0') + ".00000");
}

// The second argument sets the number of decimals, and 0 drops the point. The rounding and sign
// rules stay the same: -2.5 gives "-3" and -0.4 gives "0".
TEST(FixedNumText, OtherDecimalCounts) {
  struct Case {
    double X;
    int Decimals;
    const char* Text;
  };
  const Case Cases[] = {
      {2.5, 0, "3"},        {-2.5, 0, "-3"},  {0.4, 0, "0"},       {-0.4, 0, "0"},
      {0.125, 2, "0.13"},   {-0.125, 2, "-0.13"}, {0.001, 2, "0.00"}, {1.0 / 3.0, 8, "0.33333333"},
      {-0.0, 3, "0.000"},   {kNaN, 2, "Nan"},
  };
  for (const auto& C : Cases) EXPECT_EQ(FixedNumText(C.X, C.Decimals), C.Text) << C.Text;
}

// Both calls append with no separator, so "-0.01563" and "1.00" run together.
TEST(FixedNumText, AppendVariantAppends) {
  std::string S = "x=";
  AppendFixedNumText(S, -0.015625);
  AppendFixedNumText(S, 1.0, 2);
  EXPECT_EQ(S, "x=-0.015631.00");
}

// ---------------------------------------------------------------------------------------
// General number text

TEST(GeneralNumText, ExampleTable) {
  // Each value with its expected text at 8 and at 15 significant digits.
  struct Case {
    double X;
    const char* P8;
    const char* P15;
  };
  // Trailing zeros are dropped, and the exponent form is written without '+' or leading zeros. For
  // example, 123456789 at 8 digits rounds to 1.2345679 with exponent 8, which is not below p, so
  // it uses E form; at 15 digits it stays plain.
  const Case Cases[] = {
      {0.25, "0.25", "0.25"},
      {100, "100", "100"},
      {-3.5, "-3.5", "-3.5"},
      {1.0 / 3.0, "0.33333333", "0.333333333333333"},
      {12345678, "12345678", "12345678"},
      {123456789, "1.2345679E8", "123456789"},
      {0.00001234, "0.00001234", "0.00001234"},
      {0.0000015, "1.5E-6", "1.5E-6"},
      {1E15, "1E15", "1E15"},
      {1E20, "1E20", "1E20"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(GeneralNumText(C.X, 8), C.P8) << C.P8;
    EXPECT_EQ(GeneralNumText(C.X, 15), C.P15) << C.P15;
  }
}

TEST(GeneralNumText, RulesAndRounding) {
  struct Case {
    double X;
    int Digits;
    const char* Text;
  };
  // With p = 8, 1E-5 has e = -5 and stays plain, while 1E-6 has e = -6 and switches. 99999999.5
  // rounds to 100000000, which raises e to 8 and gives "1E8". A digit count above 15 behaves as
  // 15.
  const Case Cases[] = {
      {0.1, 15, "0.1"},
      {2, 15, "2"},
      {-0.0, 15, "0"},
      {-0.0, 8, "0"},
      {0.0, 8, "0"},
      {kNaN, 8, "Nan"},
      {kInf, 15, "+Inf"},
      {-kInf, 8, "-Inf"},
      // Exponent limits: -6 < e < p is plain.
      {1E-5, 8, "0.00001"},
      {1E-6, 8, "1E-6"},
      {-1.5E-6, 15, "-1.5E-6"},
      {99999999, 8, "99999999"},
      {1E8, 8, "1E8"},
      {123456789012345, 15, "123456789012345"},
      {-2.5E-10, 8, "-2.5E-10"},
      {6.02214076E23, 15, "6.02214076E23"},
      // Exact halves round away from zero (not to even).
      {12345678.5, 8, "12345679"},
      {-12345678.5, 8, "-12345679"},
      {12345677.5, 8, "12345678"},
      // Rounding carries into a new leading digit, which can move the text to the exponent form.
      {99999999.5, 8, "1E8"},
      {0.000009999999996, 8, "0.00001"},  // 9.9999999959999995e-6
      // 1234567890123455 is a double; the half at the 16th digit rounds up.
      {1234567890123455.0, 15, "1.23456789012346E15"},
      // Exact value 0.12345678901234549695..., 17-digit form 1.2345678901234550e-1.
      {0.1234567890123455, 15, "0.123456789012346"},
      // Above 15 digits counts as 15.
      {1.0 / 3.0, 17, "0.333333333333333"},
      {123456789012345678.0, 20, "1.23456789012346E17"},
      // Denormals: 5E-324 is 4.9406564584124654e-324.
      {5E-324, 15, "4.94065645841247E-324"},
      {5E-324, 8, "4.9406565E-324"},
      {-1.7976931348623157E308, 8, "-1.7976931E308"},
  };
  for (const auto& C : Cases) EXPECT_EQ(GeneralNumText(C.X, C.Digits), C.Text) << C.Text;
}

// ---------------------------------------------------------------------------------------
// Locale independence

class GermanLocale : public ::testing::Test {
protected:
  void SetUp() override { SET_LOCALE_OR_SKIP(Locale, "de_DE.UTF-8"); }
  void TearDown() override { Locale.Restore(); }
  TScopedLocale Locale;
};

// While the C locale uses a comma as its decimal point, every text must still use '.', and
// PrintVec's commas then separate values unambiguously.
TEST_F(GermanLocale, TextsKeepThePoint) {
  // Confirms that the locale switch took effect; without it the test would prove nothing.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_EQ(FixedNumText(2.5), "2.50000");
  EXPECT_EQ(FixedNumText(-1234567.891234), "-1234567.89123");
  EXPECT_EQ(GeneralNumText(0.25, 8), "0.25");
  EXPECT_EQ(GeneralNumText(0.0000015, 15), "1.5E-6");
  TStringList L;
  // Prints indices 1..2; element 0 is never printed.
  PrintVec(TVector{0, 1.5, -2.25}, 1, 2, L);
  ASSERT_EQ(L.Count(), 1);
  EXPECT_EQ(L[0], "1.50000,-2.25000");
}

// ---------------------------------------------------------------------------------------
// Numeric text blocks

class PrintBlock : public ::testing::Test {
protected:
  // Rows and columns 1..2 x 1..3 as in the worked example; index 0 and column 4 carry markers
  // that must never be printed.
  TMatrix A = {{9, 9, 9, 9, 9},
               {9, 1, 2.5, -0.000001, 9},
               {9, 0, 1234567.891234, -7, 9}};
};

// PrintMat writes one line per row in Lb1..Ub1 holding columns Lb2..Ub2, and PrintMatT writes one
// line per column. -0.000001 rounds to "0.00000".
TEST_F(PrintBlock, PlainTransposedAndTitled) {
  TStringList L;
  PrintMat(A, 1, 2, 1, 3, L);
  EXPECT_EQ(L.Lines(), (std::vector<std::string>{"1.00000,2.50000,0.00000", "0.00000,1234567.89123,-7.00000"}));

  TStringList T;
  PrintMatT(A, 1, 2, 1, 3, T);
  EXPECT_EQ(T.Lines(),
            (std::vector<std::string>{"1.00000,0.00000", "2.50000,1234567.89123", "0.00000,-7.00000"}));

  // The titled overload frames the block with a header line and a footer line, each built around
  // the title.
  TStringList P;
  PrintMat(A, "Prj", 1, 2, 1, 3, P);
  EXPECT_EQ(P.Lines(), (std::vector<std::string>{"*.*.*.*.*/ Prj \\*.*.*.*.*", "1.00000,2.50000,0.00000",
                                                  "0.00000,1234567.89123,-7.00000", ".*.*.*.*.\\ Prj /.*.*.*.*."}));

  TStringList PT;
  PrintMatT(A, "Two words", 1, 2, 2, 3, PT);
  EXPECT_EQ(PT.Lines(), (std::vector<std::string>{"*.*.*.*.*/ Two words \\*.*.*.*.*", "2.50000,1234567.89123",
                                                   "0.00000,-7.00000", ".*.*.*.*.\\ Two words /.*.*.*.*."}));
}

// Printing adds to the list without clearing it and leaves the matrix unchanged.
TEST_F(PrintBlock, AppendsAndLeavesTheArray) {
  const TMatrix Before = A;
  TStringList L;
  L.Add("kept");
  PrintMat(A, 2, 2, 1, 3, L);
  PrintVec(A[1], 1, 3, L);
  EXPECT_EQ(L.Lines(), (std::vector<std::string>{"kept", "0.00000,1234567.89123,-7.00000", "1.00000,2.50000,0.00000"}));
  EXPECT_EQ(A, Before);
}

// An empty outer range prints no value lines, though a titled call still writes its frame. An
// inner range whose upper bound is below its lower bound still prints the single element at the
// lower bound, e.g. columns 2..1 print column 2 of each row.
TEST_F(PrintBlock, EmptyRanges) {
  struct Case {
    const char* Name;
    // Plain function pointers work here because none of the lambdas capture anything.
    void (*Print)(const TMatrix&, TStringList&);
    std::vector<std::string> Lines;
  };
  const Case Cases[] = {
      {"rows empty", [](const TMatrix& M, TStringList& L) { PrintMat(M, 2, 1, 1, 3, L); }, {}},
      {"titled, rows empty", [](const TMatrix& M, TStringList& L) { PrintMat(M, "Prj", 3, 2, 1, 3, L); },
       {"*.*.*.*.*/ Prj \\*.*.*.*.*", ".*.*.*.*.\\ Prj /.*.*.*.*."}},
      {"columns below Lb2", [](const TMatrix& M, TStringList& L) { PrintMat(M, 1, 2, 2, 1, L); },
       {"2.50000", "1234567.89123"}},
      {"transposed, columns empty", [](const TMatrix& M, TStringList& L) { PrintMatT(M, 1, 2, 3, 2, L); }, {}},
      {"transposed titled, columns empty",
       [](const TMatrix& M, TStringList& L) { PrintMatT(M, "R", 1, 2, 3, 2, L); },
       {"*.*.*.*.*/ R \\*.*.*.*.*", ".*.*.*.*.\\ R /.*.*.*.*."}},
      {"transposed, rows below Lb1", [](const TMatrix& M, TStringList& L) { PrintMatT(M, 2, 1, 1, 3, L); },
       {"0.00000", "1234567.89123", "-7.00000"}},
      {"vector below Lb1", [](const TMatrix& M, TStringList& L) { PrintVec(M[2], 3, 1, L); }, {"-7.00000"}},
  };
  for (const auto& C : Cases) {
    TStringList L;
    C.Print(A, L);
    EXPECT_EQ(L.Lines(), C.Lines) << C.Name;
  }
}

// Element 0 is skipped, and -0.0 prints unsigned.
TEST(PrintVec, SpecialValuesHaveTexts) {
  TStringList L;
  PrintVec(TVector{0, kNaN, kInf, -kInf, -0.0, 0.015625}, 1, 5, L);
  ASSERT_EQ(L.Count(), 1);
  EXPECT_EQ(L[0], "Nan,+Inf,-Inf,0.00000,0.01563");
}

// There are 600 x 70 values in all. Sampling every 37th row and every 13th column keeps the check
// short while still covering lines built on different threads.
TEST(PrintMat, LargeBlockMatchesValueTexts) {
  // Enough values to run the line building on several threads, in batches.
  const int Rows = 600, Cols = 70;
  TMatrix A(Rows + 1, TVector(Cols + 1));
  for (int i = 0; i <= Rows; ++i)
    for (int j = 0; j <= Cols; ++j) A[i][j] = (i * 131 + j * 17) % 1000 * 0.0015625 - 0.5;
  TStringList L, T;
  PrintMat(A, 1, Rows, 1, Cols, L);
  PrintMatT(A, 1, Rows, 1, Cols, T);
  ASSERT_EQ(L.Count(), Rows);
  ASSERT_EQ(T.Count(), Cols);
  for (int i = 1; i <= Rows; i += 37) {
    std::string Expect;
    for (int j = 1; j <= Cols; ++j) {
      if (j > 1) Expect += ',';
      Expect += FixedNumText(A[i][j]);
    }
    // The list is 0-based, while rows start at 1.
    EXPECT_EQ(L[i - 1], Expect) << i;
  }
  for (int j = 1; j <= Cols; j += 13) {
    std::string Expect;
    for (int i = 1; i <= Rows; ++i) {
      if (i > 1) Expect += ',';
      Expect += FixedNumText(A[i][j]);
    }
    EXPECT_EQ(T[j - 1], Expect) << j;
  }
}

// ---------------------------------------------------------------------------------------
// Normalisation

struct NormCase {
  const char* Name;
  TVector In;
  TVector Out;        // after the call; after a failure the elements before it are divided
  const char* Error;  // nullptr: no failure
};

// Each line is divided by its sum taken in index order, and a zero sum yields zeros, as in (1,
// -1). A negative sum divides as usual: (-2, -6) over -8 gives (0.25, 0.75). In the last case 2 is
// lost when 1E300 is added, so the sum is 1E-10. On a failure, the elements before the failing one
// are already divided and the rest are left as they were. The table is a static local, so it is
// built once.
const std::vector<NormCase>& NormCases() {
  static const std::vector<NormCase> Cases = {
      {"(2, 6)", {2, 6}, {0.25, 0.75}, nullptr},
      {"(1, -1)", {1, -1}, {0, 0}, nullptr},
      {"(0, 0)", {0, 0}, {0, 0}, nullptr},
      {"(-0, -0)", {-0.0, -0.0}, {0, 0}, nullptr},
      {"(-2, -6)", {-2, -6}, {0.25, 0.75}, nullptr},
      {"(1, 2, -3)", {1, 2, -3}, {0, 0, 0}, nullptr},
      {"(1, 2, 1)", {1, 2, 1}, {0.25, 0.5, 0.25}, nullptr},
      {"(3)", {3}, {1}, nullptr},
      {"(1, NaN)", {1, kNaN}, {1, kNaN}, "Invalid floating point operation"},
      {"(1E308, 1E308)", {1E308, 1E308}, {1E308, 1E308}, "Floating point overflow"},
      {"(Inf, -Inf)", {kInf, -kInf}, {kInf, -kInf}, "Invalid floating point operation"},
      // 1 / Inf is 0, then Inf / Inf fails.
      {"(1, Inf, 2)", {1, kInf, 2}, {0, kInf, 2}, "Invalid floating point operation"},
      // The sum is 1E-10: 2 / 1E-10 is fine, 1E300 / 1E-10 overflows.
      {"(2, 1E300, -1E300, 1E-10)", {2, 1E300, -1E300, 1E-10}, {2E10, 1E300, -1E300, 1E-10},
       "Floating point overflow"},
  };
  return Cases;
}

// EXPECT_EQ treats -0 and +0 as equal, so the sign bit is compared separately; NaN is matched by
// isnan.
void ExpectSame(const TVector& Got, const TVector& Want, const std::string& Where) {
  ASSERT_EQ(Got.size(), Want.size()) << Where;
  for (size_t k = 0; k < Got.size(); ++k) {
    if (std::isnan(Want[k])) {
      EXPECT_TRUE(std::isnan(Got[k])) << Where << " [" << k << "]";
    } else {
      EXPECT_EQ(Got[k], Want[k]) << Where << " [" << k << "]";
      EXPECT_EQ(std::signbit(Got[k]), std::signbit(Want[k])) << Where << " sign [" << k << "]";
    }
  }
}

// The case's values at indices 1..n of row 1 (or column 1) of a 3 x (n + 2) matrix whose
// other elements are markers.
constexpr double kMark = 77.0;

// The values go in row 1, columns 1..n. Three rows and n + 2 columns leave a marker on every side
// of the range.
TMatrix RowMatrix(const TVector& V) {
  TMatrix A(3, TVector(V.size() + 2, kMark));
  for (size_t k = 0; k < V.size(); ++k) A[1][k + 1] = V[k];
  return A;
}

TMatrix ColumnMatrix(const TVector& V) {
  TMatrix A(V.size() + 2, TVector(3, kMark));
  for (size_t k = 0; k < V.size(); ++k) A[k + 1][1] = V[k];
  return A;
}

TVector RowOf(const TMatrix& A, size_t n) { return TVector(A[1].begin() + 1, A[1].begin() + 1 + n); }
TVector ColumnOf(const TMatrix& A, size_t n) {
  TVector V;
  for (size_t k = 1; k <= n; ++k) V.push_back(A[k][1]);
  return V;
}

// Any element outside the normalised range must still hold its marker, which proves that nothing
// outside the range is written.
void ExpectMarkersOnly(const TMatrix& A, bool RowCase, size_t n, const std::string& Where) {
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t j = 0; j < A[i].size(); ++j) {
      bool Inside = RowCase ? (i == 1 && j >= 1 && j <= n) : (j == 1 && i >= 1 && i <= n);
      if (!Inside) {
        EXPECT_EQ(A[i][j], kMark) << Where << " (" << i << "," << j << ")";
      }
    }
}

// Each case runs through all four entry points. The single-line forms take the bounds and then the
// row or column index; the multi-line forms take the row range and then the column range.
TEST(Normalize, SingleLineAndColumnTable) {
  for (const auto& C : NormCases()) {
    const int n = static_cast<int>(C.In.size());
    const TVector& Want = C.Out;
    const char* WantErr = C.Error ? C.Error : "<no error>";
    {
      TMatrix A = RowMatrix(C.In);
      EXPECT_EQ(ErrorText([&] { NormalizeByLine1(A, 1, n, 1); }), WantErr) << C.Name;
      ExpectSame(RowOf(A, n), Want, std::string("line1 ") + C.Name);
      ExpectMarkersOnly(A, true, n, std::string("line1 ") + C.Name);
    }
    {
      TMatrix A = ColumnMatrix(C.In);
      EXPECT_EQ(ErrorText([&] { NormalizeByColumn1(A, 1, n, 1); }), WantErr) << C.Name;
      ExpectSame(ColumnOf(A, n), Want, std::string("column1 ") + C.Name);
      ExpectMarkersOnly(A, false, n, std::string("column1 ") + C.Name);
    }
    {
      TMatrix A = RowMatrix(C.In);
      EXPECT_EQ(ErrorText([&] { NormalizeByLine(A, 1, 1, 1, n); }), WantErr) << C.Name;
      ExpectSame(RowOf(A, n), Want, std::string("lines ") + C.Name);
      ExpectMarkersOnly(A, true, n, std::string("lines ") + C.Name);
    }
    {
      TMatrix A = ColumnMatrix(C.In);
      EXPECT_EQ(ErrorText([&] { NormalizeByColumn(A, 1, n, 1, 1); }), WantErr) << C.Name;
      ExpectSame(ColumnOf(A, n), Want, std::string("columns ") + C.Name);
      ExpectMarkersOnly(A, false, n, std::string("columns ") + C.Name);
    }
    // Clears the floating-point state that a failing case leaves behind, so it cannot carry into
    // the next case.
    FPClear();
  }
}

// The check below is asserted first so that the test can tell division from multiplication by the
// reciprocal. The sum here is 5 + 44 = 49.
TEST(Normalize, DividesPerElementNotByReciprocal) {
  // 5 / 49 differs from 5 * (1 / 49) in the last bit.
  ASSERT_NE(5.0 / 49.0, 5.0 * (1.0 / 49.0));
  TMatrix A = {{0, 5, 44}};
  NormalizeByLine1(A, 1, 2, 0);
  EXPECT_EQ(A[0][1], 5.0 / 49.0);
  EXPECT_EQ(A[0][2], 44.0 / 49.0);
  TMatrix B = {{0, 0}, {0, 5}, {0, 44}};
  NormalizeByColumn1(B, 1, 2, 1);
  EXPECT_EQ(B[1][1], 5.0 / 49.0);
  EXPECT_EQ(B[2][1], 44.0 / 49.0);
}

// Each call gets an empty row or column range and must leave A untouched, even when its other
// range is valid.
TEST(Normalize, EmptyRangesChangeNothing) {
  TMatrix A = {{1, 2, 3}, {4, 5, 6}};
  const TMatrix Before = A;
  NormalizeByLine1(A, 2, 1, 0);
  NormalizeByColumn1(A, 1, 0, 1);
  NormalizeByLine(A, 1, 0, 0, 2);
  NormalizeByLine(A, 0, 1, 2, 1);
  NormalizeByColumn(A, 1, 0, 0, 2);
  NormalizeByColumn(A, 0, 1, 2, 1);
  EXPECT_EQ(A, Before);
}

// A matrix of Rows x Cols (plus row and column 0), large enough for the parallel paths.
TMatrix Filled(int Rows, int Cols) {
  TMatrix A(Rows + 1, TVector(Cols + 1, kMark));
  for (int i = 1; i <= Rows; ++i)
    for (int j = 1; j <= Cols; ++j) A[i][j] = ((i * 7 + j * 13) % 29) * 0.125 + 0.01 * i;
  return A;
}

// Serial reference of one row or column: ascending sum, per-element quotients.
void ReferenceNormalize(std::vector<double*> Elems) {
  double S = 0.0;
  for (double* P : Elems) S += *P;
  for (double* P : Elems) *P = S == 0.0 ? 0.0 : *P / S;
}

// Row 40 sums to zero and becomes zeros. Row 171's infinite sum makes its first four elements 0
// before Inf / Inf fails. The NaN in row 221 must not be reached. At every thread count, all rows
// before 171 must be finished and all rows after it untouched.
TEST(Normalize, ManyLinesFailAtTheFirstBadRowInOrder) {
  const int Rows = 300, Cols = 200, BadRow = 171;
  const int SavedThreads = ParallelThreads();
  for (int Threads : {1, 4}) {
    SetParallelThreads(Threads);
    TMatrix A = Filled(Rows, Cols);
    A[40][1] = 1.0;  // a zero-sum row
    A[40][2] = -1.0;
    for (int j = 3; j <= Cols; ++j) A[40][j] = 0.0;
    A[BadRow][5] = kInf;
    A[BadRow + 50][3] = kNaN;
    TMatrix Want = A;
    for (int i = 1; i < BadRow; ++i) {
      std::vector<double*> Row;
      for (int j = 1; j <= Cols; ++j) Row.push_back(&Want[i][j]);
      ReferenceNormalize(Row);
    }
    // These elements are finite and positive, so dividing them by the infinite sum gives exactly
    // 0.
    for (int j = 1; j < 5; ++j) Want[BadRow][j] = 0.0;  // divided by the infinite sum
    EXPECT_EQ(ErrorText([&] { NormalizeByLine(A, 1, Rows, 1, Cols); }), "Invalid floating point operation");
    FPClear();
    for (int i = 0; i <= Rows; ++i) ExpectSame(A[i], Want[i], "threads " + std::to_string(Threads) + " row " + std::to_string(i));
  }
  // Restores the thread count so that later tests run as configured.
  SetParallelThreads(SavedThreads);
}

// The overflow text, rather than the invalid-operation text the NaN in column 140 would give,
// shows that the failure reported is the first one in column order. The all-zero column 9 stays
// zeros.
TEST(Normalize, ManyColumnsFailAtTheFirstBadColumnInOrder) {
  const int Rows = 250, Cols = 260, BadCol = 133;
  const int SavedThreads = ParallelThreads();
  for (int Threads : {1, 4}) {
    SetParallelThreads(Threads);
    TMatrix A = Filled(Rows, Cols);
    for (int i = 1; i <= Rows; ++i) A[i][9] = 0.0;  // a zero-sum column
    // Column BadCol: its sum overflows, so nothing of it is divided.
    A[3][BadCol] = 1E308;
    A[4][BadCol] = 1E308;
    A[10][BadCol + 7] = kNaN;
    TMatrix Want = A;
    for (int j = 1; j < BadCol; ++j) {
      std::vector<double*> Col;
      for (int i = 1; i <= Rows; ++i) Col.push_back(&Want[i][j]);
      ReferenceNormalize(Col);
    }
    EXPECT_EQ(ErrorText([&] { NormalizeByColumn(A, 1, Rows, 1, Cols); }), "Floating point overflow");
    FPClear();
    for (int i = 0; i <= Rows; ++i) ExpectSame(A[i], Want[i], "threads " + std::to_string(Threads) + " row " + std::to_string(i));
  }
  SetParallelThreads(SavedThreads);
}

// Only rows 2..Rows-1 and columns 3..Cols-2 are normalised. The reference starts from a copy of A,
// so the border must stay as it was and the inner range must match bit for bit.
TEST(Normalize, ManyLinesAndColumnsWithoutFailure) {
  const int Rows = 310, Cols = 190;
  const int SavedThreads = ParallelThreads();
  for (int Threads : {1, 3}) {
    SetParallelThreads(Threads);
    TMatrix A = Filled(Rows, Cols), B = A;
    TMatrix WantA = A, WantB = B;
    for (int i = 2; i <= Rows - 1; ++i) {
      std::vector<double*> Row;
      for (int j = 3; j <= Cols - 2; ++j) Row.push_back(&WantA[i][j]);
      ReferenceNormalize(Row);
    }
    for (int j = 3; j <= Cols - 2; ++j) {
      std::vector<double*> Col;
      for (int i = 2; i <= Rows - 1; ++i) Col.push_back(&WantB[i][j]);
      ReferenceNormalize(Col);
    }
    NormalizeByLine(A, 2, Rows - 1, 3, Cols - 2);
    NormalizeByColumn(B, 2, Rows - 1, 3, Cols - 2);
    EXPECT_EQ(A, WantA) << Threads;
    EXPECT_EQ(B, WantB) << Threads;
  }
  SetParallelThreads(SavedThreads);
}

}  // namespace
