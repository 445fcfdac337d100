/*
 * Tests the option record of a GTM run: its defaults, the four fields Assign copies, the text
 * report WriteOptions appends to a TStringList, and the settings check. Most tests start from
 * TrainDefaults, change a few setters, build the report through Report, and look for runs of
 * consecutive lines with std::search or for single lines with std::find. For an invalid setting,
 * WriteOptions writes the report up to the error line, adds the error line and throws EFatalExit
 * with code 1. InvalidSetting returns that same error text, or "" when the settings pass. A last
 * fixture repeats some number checks under a locale whose decimal separator is ",".
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/FatalGuard.h"
#include "Trelvo/ugtm_options.h"

namespace {

// Used twice: a NaN width prints as "Nan", and a multinomial NaN width gets no automatic-width
// line.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Banners built from their stated asterisk counts, so that a miscounted literal shows.
std::string Stars(int N) { return std::string(N, '*'); }
// S63 frames the report, and YourOptions and BeginBanner are 63 wide as well. S44 closes each
// section, and IoBanner, BasicBanner, NormalBanner and BlockBanner are each 44 wide.
const std::string S63 = Stars(63);
const std::string S44 = Stars(44);
const std::string YourOptions = Stars(26) + "YOUR OPTIONS" + Stars(25);
const std::string IoBanner = Stars(11) + "INPUT AND OUTPUT PATHS" + Stars(11);
const std::string BasicBanner = Stars(8) + "BASIC ALGORITHM PARAMETERS" + Stars(10);
const std::string NormalBanner = Stars(8) + "NORMAL ALGORITHM PARAMETERS" + Stars(9);
const std::string BlockBanner = Stars(9) + "BLOCK ALGORITHM PARAMETERS" + Stars(9);
const std::string MultiBanner = Stars(5) + "MULTINOMIAL ALGORITHM PARAMETERS" + Stars(5);
const std::string BeginBanner = Stars(23) + "BEGIN COMPUTATIONS" + Stars(22);
const std::string TraitsLine = "Number of traits of the latent probability distribution (e.g. rbf centers): ";
const std::string SamplesLine = "Number of samples of the probability distribution: ";

// A fresh list is used, so the returned lines are exactly the report and nothing else.
std::vector<std::string> Report(const TRGtmOptions& O) {
  TStringList L;
  O.WriteOptions(L);
  return L.Lines();
}

// The options a Train request builds from the form's defaults (k -1, m 1, width -1,
// regularisation -1, "Standardize"): K 25, M 1, width 4, regularisation 1.
TRGtmOptions TrainDefaults() {
  TRGtmOptions O;
  O.SetInputFile("C:\\data\\mols.svm");
  O.SetOutputFile("C:\\runs\\mols");
  // NSamples is the node count K and NCenters is the centre count M, as the fatal error texts
  // below show, e.g. "M=26 ... K=25".
  O.SetNSamples(25);
  O.SetNCenters(1);
  O.SetSigma(4.0);
  O.SetAlpha(1.0);
  O.SetPreprocess(1);
  return O;
}

// True only if Run's lines appear back to back and in order. An empty Run always matches, because
// std::search returns the first position for an empty pattern.
bool HasRun(const std::vector<std::string>& Lines, const std::vector<std::string>& Run) {
  return std::search(Lines.begin(), Lines.end(), Run.begin(), Run.end()) != Lines.end();
}

bool HasLine(const std::vector<std::string>& Lines, const std::string& S) {
  return std::find(Lines.begin(), Lines.end(), S) != Lines.end();
}

// An empty fixture, so that the tests of the settings check form their own suite.
class GtmOptionsFatal : public ::testing::Test {};

// ---------------------------------------------------------------------------------------

TEST(GtmOptions, Defaults) {
  // A default-built object, not TrainDefaults, so these are the constructor's values. The enum's
  // numbers 0..3 and its 4-byte size are pinned, and the report case that casts 7 relies on 7
  // lying outside them.
  const TRGtmOptions O;
  EXPECT_EQ(O.GTMType(), BISHOP);
  EXPECT_EQ(O.InputFile(), "");
  EXPECT_EQ(O.OutputFile(), "defaultOut");
  EXPECT_EQ(O.ModelFile(), "");
  EXPECT_EQ(O.NSamples(), 0);
  EXPECT_EQ(O.NCenters(), 25);
  EXPECT_EQ(O.Sigma(), -1.0);
  EXPECT_EQ(O.Alpha(), -1.0);
  EXPECT_EQ(O.NIter(), 100);
  EXPECT_EQ(O.ConvCriteria(), 0.001);
  EXPECT_EQ(O.SplitFile(), -1);
  EXPECT_EQ(O.NBlocks(), 0);
  EXPECT_EQ(O.ProjFile(), "");
  EXPECT_FALSE(O.DoProjection());
  EXPECT_EQ(O.Preprocess(), 1);
  EXPECT_FALSE(O.P3D());
  EXPECT_FALSE(O.RMat());
  EXPECT_EQ(static_cast<int>(BISHOP), 0);
  EXPECT_EQ(static_cast<int>(INCREMENTAL), 1);
  EXPECT_EQ(static_cast<int>(MULTINOMIAL), 2);
  EXPECT_EQ(static_cast<int>(UNK), 3);
  EXPECT_EQ(sizeof(EGTMType), 4u);
}

// Assign takes only the input file, the output file, NSamples and NCenters. Every other field of
// the destination keeps the value it had before, including values that are not defaults.
TEST(GtmOptions, AssignCopiesExactlyFourFields) {
  TRGtmOptions Src;
  Src.SetGTMType(MULTINOMIAL);
  Src.SetInputFile("in.svm");
  Src.SetOutputFile("out");
  Src.SetModelFile("src.xml");
  Src.SetNSamples(400);
  Src.SetNCenters(36);
  Src.SetSigma(0.7);
  Src.SetAlpha(0.2);
  Src.SetNIter(7);
  Src.SetConvCriteria(0.5);
  Src.SetSplitFile(10);
  Src.SetNBlocks(3);
  Src.SetProjFile("p.svm");
  Src.SetDoProjection(true);
  Src.SetPreprocess(4);
  Src.SetP3D(true);
  Src.SetRMat(true);

  // Dst gets a model file and a width that differ from the defaults, so that any overwrite by
  // Assign would show.
  TRGtmOptions Dst;
  Dst.SetModelFile("dst.xml");
  Dst.SetSigma(2.5);
  Dst.Assign(Src);
  EXPECT_EQ(Dst.InputFile(), "in.svm");
  EXPECT_EQ(Dst.OutputFile(), "out");
  EXPECT_EQ(Dst.NSamples(), 400);
  EXPECT_EQ(Dst.NCenters(), 36);
  // Everything else as before.
  EXPECT_EQ(Dst.GTMType(), BISHOP);
  EXPECT_EQ(Dst.ModelFile(), "dst.xml");
  EXPECT_EQ(Dst.Sigma(), 2.5);
  EXPECT_EQ(Dst.Alpha(), -1.0);
  EXPECT_EQ(Dst.NIter(), 100);
  EXPECT_EQ(Dst.ConvCriteria(), 0.001);
  EXPECT_EQ(Dst.SplitFile(), -1);
  EXPECT_EQ(Dst.NBlocks(), 0);
  EXPECT_EQ(Dst.ProjFile(), "");
  EXPECT_FALSE(Dst.DoProjection());
  EXPECT_EQ(Dst.Preprocess(), 1);
  EXPECT_FALSE(Dst.P3D());
  EXPECT_FALSE(Dst.RMat());
}

// The complete classical report: two blank lines, a framed title, the type line, then the
// input/output, basic and normal sections, and the begin banner followed by two blank lines. A
// width of 4 prints as "4", with no decimals.
TEST(GtmOptions, ReportOfTrainDefaultsLineByLine) {
  const std::vector<std::string> Expected = {
      "",
      "",
      S63,
      YourOptions,
      S63,
      "",
      S63,
      "Classical GTM",
      IoBanner,
      "Input file: C:\\data\\mols.svm",
      "Output file: C:\\runs\\mols",
      S44,
      "",
      BasicBanner,
      "Width of rbf: 4",
      TraitsLine + "1",
      SamplesLine + "25",
      "Maximum number of iterations: 100",
      "Convergence precision: +/- 0.001",
      S44,
      NormalBanner,
      "Regularization coefficient: 1",
      "Input attributes are standardized.",
      S44,
      "",
      S63,
      BeginBanner,
      S63,
      "",
      "",
  };
  const TRGtmOptions O = TrainDefaults();
  EXPECT_EQ(Report(O), Expected);
}

// Here the model line comes before the type line. The projection line appears because DoProjection
// is true and a file is set. A width of -1 prints "default" in the basic section, and the
// multinomial section reports an automatic width of 1 for 17 centres. Preprocess -1 does not stop
// the report.
TEST(GtmOptions, MultinomialReportLineByLine) {
  TRGtmOptions O;
  O.SetGTMType(MULTINOMIAL);
  O.SetModelFile("/maps/sol.xml");
  O.SetOutputFile("/runs/sol");
  O.SetProjFile("/data/sol.svm");
  O.SetDoProjection(true);
  O.SetNSamples(289);
  O.SetNCenters(17);
  O.SetPreprocess(-1);  // not checked for a multinomial run
  const std::vector<std::string> Expected = {
      "",
      "",
      S63,
      YourOptions,
      S63,
      "",
      S63,
      "Load model file: /maps/sol.xml",
      "Multinomial GTM",
      IoBanner,
      "Input file: ",
      "Output file: /runs/sol",
      "Projection of data from file: /data/sol.svm",
      S44,
      "",
      BasicBanner,
      "Width of rbf: default",
      TraitsLine + "17",
      SamplesLine + "289",
      "Maximum number of iterations: 100",
      "Convergence precision: +/- 0.001",
      S44,
      MultiBanner,
      "RBF width automatic setting. width=1",
      "Number of data/molecules per block: 0",
      S44,
      "",
      S63,
      BeginBanner,
      S63,
      "",
      "",
  };
  EXPECT_EQ(Report(O), Expected);
}

// Variations of the train defaults: each case changes a few settings and names runs of
// consecutive lines that must appear and lines that must not.
struct ReportCase {
  const char* Name;
  std::function<void(TRGtmOptions&)> Set;
  std::vector<std::vector<std::string>> Runs;
  std::vector<std::string> Absent;
};

TEST(GtmOptions, ReportVariations) {
  const std::string AutoWidth = "RBF width automatic setting. width=";
  // Each case is a change to the train defaults: a name, a setter lambda, the runs that must
  // appear and the lines that must not.
  const ReportCase Cases[] = {
      {"type line follows the model line",
       [](TRGtmOptions& O) { O.SetModelFile("C:\\maps\\m.xml"); },
       {{S63, "Load model file: C:\\maps\\m.xml", "Classical GTM", IoBanner}},
       {}},
      {"incremental", [](TRGtmOptions& O) { O.SetGTMType(INCREMENTAL); },
       {{S63, "Incremental GTM", IoBanner}, {NormalBanner}},
       {MultiBanner}},
      {"unknown type: no normal or multinomial section, no pre-processing check",
       [](TRGtmOptions& O) {
         O.SetGTMType(UNK);
         O.SetPreprocess(-1);
       },
       {{S63, "GTM type not recognized", IoBanner}, {"Convergence precision: +/- 0.001", S44, ""}},
       {NormalBanner, MultiBanner}},
      {"type outside 0..3: no type line",
       [](TRGtmOptions& O) { O.SetGTMType(static_cast<EGTMType>(7)); },
       {{"", S63, IoBanner}},
       {NormalBanner, MultiBanner, "Classical GTM", "GTM type not recognized"}},
      {"projection from a file", [](TRGtmOptions& O) {
         O.SetDoProjection(true);
         O.SetProjFile("p.svm");
         // With a projection file set, the file line is written and the split line is not, even
         // though SplitFile is 40.
         O.SetSplitFile(40);
       },
       {{"Output file: C:\\runs\\mols", "Projection of data from file: p.svm", S44}},
       {}},
      {"projection of the split", [](TRGtmOptions& O) {
         O.SetDoProjection(true);
         // With no projection file and SplitFile 40, the report names the split: the first 40
         // lines build the map and the rest are projected.
         O.SetSplitFile(40);
       },
       {{"Output file: C:\\runs\\mols", "Map first 40 lines, project remaining on map", S44}},
       {}},
      {"projection of the input", [](TRGtmOptions& O) {
         O.SetDoProjection(true);
         // A SplitFile of 0 projects the input data itself.
         O.SetSplitFile(0);
       },
       {{"Output file: C:\\runs\\mols", "Project input data on generated map", S44}},
       {}},
      {"no projection even with a file", [](TRGtmOptions& O) {
         // Without DoProjection, neither the projection file nor the split produces a line.
         O.SetProjFile("p.svm");
         O.SetSplitFile(40);
       },
       {{"Output file: C:\\runs\\mols", S44, ""}},
       {"Projection of data from file: p.svm", "Map first 40 lines, project remaining on map"}},
      {"general numbers", [](TRGtmOptions& O) {
         // Numbers are printed in a general format: 0.0000015 becomes "1.5E-6", and 1/3 becomes 15
         // significant digits.
         O.SetSigma(0.564);
         O.SetConvCriteria(0.0000015);
         O.SetAlpha(1.0 / 3.0);
       },
       {{"Width of rbf: 0.564"}, {"Convergence precision: +/- 1.5E-6"},
        {"Regularization coefficient: 0.333333333333333"}},
       {}},
      {"only -1 exactly is the default", [](TRGtmOptions& O) {
         // Only exactly -1 reads as "default". -1.0001 is printed as a number.
         O.SetSigma(-1.0001);
         O.SetAlpha(-1.0);
       },
       {{"Width of rbf: -1.0001"}, {"Regularization coefficient: default"}},
       {}},
      {"NaN width is a number", [](TRGtmOptions& O) { O.SetSigma(kNaN); }, {{"Width of rbf: Nan"}}, {}},
      {"negative integers", [](TRGtmOptions& O) {
         O.SetNIter(-3);
         O.SetNCenters(-5);
         O.SetNSamples(-2);
       },
       {{TraitsLine + "-5", SamplesLine + "-2", "Maximum number of iterations: -3"}},
       {}},
      {"full informations", [](TRGtmOptions& O) { O.SetP3D(true); },
       {{"Regularization coefficient: 1", "Output initial space coordinates requested",
         "Input attributes are standardized.", S44}},
       {}},
      {"blocks", [](TRGtmOptions& O) { O.SetNBlocks(50); },
       {{"Input attributes are standardized.", S44, BlockBanner, "Number of data/molecules per increment: 50", S44,
         ""}},
       {}},
      {"multinomial given width", [](TRGtmOptions& O) {
         O.SetGTMType(MULTINOMIAL);
         O.SetSigma(0.5);
         O.SetNBlocks(20);
       },
       {{BlockBanner, "Number of data/molecules per increment: 20", S44, MultiBanner,
         "Number of data/molecules per block: 20", S44}},
       {NormalBanner}},
      {"multinomial width 0 is automatic", [](TRGtmOptions& O) {
         // In a multinomial run a width of 0 counts as automatic, and 3 centres give
         // 0.353553390593274.
         O.SetGTMType(MULTINOMIAL);
         O.SetSigma(0.0);
         O.SetNCenters(3);
       },
       {{MultiBanner, AutoWidth + "0.353553390593274"}},
       {}},
      {"multinomial NaN width", [](TRGtmOptions& O) {
         O.SetGTMType(MULTINOMIAL);
         O.SetSigma(kNaN);
       },
       {{MultiBanner, "Number of data/molecules per block: 0"}},
       {}},
      {"multinomial automatic width with one centre", [](TRGtmOptions& O) {
         O.SetGTMType(MULTINOMIAL);
         O.SetNCenters(1);
         // With a single centre the automatic width cannot be computed, and the report says so
         // instead of printing a number.
         O.SetSigma(-1.0);
       },
       {{MultiBanner, AutoWidth + "undefined (fewer than two RBF centres)"}},
       {}},
      {"multinomial automatic width with no centres", [](TRGtmOptions& O) {
         O.SetGTMType(MULTINOMIAL);
         // A negative centre count gets the same "undefined" text as a single centre.
         O.SetNCenters(-4);
         O.SetNSamples(0);
         O.SetSigma(-2.0);
       },
       {{MultiBanner, AutoWidth + "undefined (fewer than two RBF centres)"}},
       {}},
  };
  // Every case starts again from the train defaults. Each report must still end in a blank line
  // and have BeginBanner fourth from the end, followed by S63 and two blank lines.
  for (const ReportCase& C : Cases) {
    TRGtmOptions O = TrainDefaults();
    C.Set(O);
    const std::vector<std::string> Lines = Report(O);
    for (const auto& Run : C.Runs) EXPECT_TRUE(HasRun(Lines, Run)) << C.Name << ": missing " << Run.front();
    for (const auto& S : C.Absent) EXPECT_FALSE(HasLine(Lines, S)) << C.Name << ": unexpected " << S;
    EXPECT_EQ(Lines.back(), "") << C.Name;
    EXPECT_EQ(Lines[Lines.size() - 4], BeginBanner) << C.Name;
  }
}

// Modes 0..4 pick Texts[P]. The line always sits between the regularization line and the closing
// S44.
TEST(GtmOptions, PreprocessLines) {
  const char* Texts[] = {"Input attributes are NOT transformed.", "Input attributes are standardized.",
                         "Input attributes are centered.", "Input attributes are normalized into [-1,1]",
                         "Input attributes are normalized into [-1,1] then centered"};
  for (int P = 0; P <= 4; ++P) {
    TRGtmOptions O = TrainDefaults();
    O.SetPreprocess(P);
    EXPECT_TRUE(HasRun(Report(O), {"Regularization coefficient: 1", Texts[P], S44})) << P;
  }
}

// WriteOptions appends and does not clear the list. With one earlier line, the report's two blank
// lines take indexes 1 and 2, S63 index 3 and YourOptions index 4.
TEST(GtmOptions, WriteOptionsAppendsAfterEarlierLines) {
  TStringList L;
  L.Add("earlier line");
  const TRGtmOptions O = TrainDefaults();
  O.WriteOptions(L);
  ASSERT_GT(L.Count(), 1);
  EXPECT_EQ(L[0], "earlier line");
  EXPECT_EQ(L[1], "");
  EXPECT_EQ(L[2], "");
  EXPECT_EQ(L[4], YourOptions);
}

// For settings that pass, InvalidSetting returns "" and WriteOptions does not throw.
TEST_F(GtmOptionsFatal, SettingsTheReportAcceptsPassTheCheck) {
  struct TCase {
    const char* Name;
    std::function<void(TRGtmOptions&)> Set;
  };
  const TCase Cases[] = {
      {"train defaults", [](TRGtmOptions&) {}},
      {"equal counts", [](TRGtmOptions& O) { O.SetNCenters(25); }},
      {"every mode 0 to 4", [](TRGtmOptions& O) { O.SetPreprocess(4); }},
      {"mode 0", [](TRGtmOptions& O) { O.SetPreprocess(0); }},
      {"multinomial runs do not check the mode", [](TRGtmOptions& O) {
         // The pre-processing mode is checked only for classical and incremental runs, so a
         // multinomial run with -1 passes.
         O.SetGTMType(MULTINOMIAL);
         O.SetPreprocess(-1);
       }},
      {"nor does an unrecognised type", [](TRGtmOptions& O) {
         // An unrecognised type skips the mode check too, so mode 7 passes.
         O.SetGTMType(UNK);
         O.SetPreprocess(7);
       }},
  };
  for (const auto& C : Cases) {
    TRGtmOptions O = TrainDefaults();
    C.Set(O);
    EXPECT_EQ(O.InvalidSetting(), "") << C.Name;
    EXPECT_NO_THROW(Report(O)) << C.Name;
  }
}

// The node check fails only when M exceeds K. Equal counts pass, including the negative pair -3
// and -3.
TEST_F(GtmOptionsFatal, EqualCountsPassTheNodeCheck) {
  TRGtmOptions O = TrainDefaults();
  O.SetNSamples(25);
  O.SetNCenters(25);
  EXPECT_NO_THROW(Report(O));
  O.SetNSamples(-3);
  O.SetNCenters(-3);
  EXPECT_NO_THROW(Report(O));
}

// Before is the last report line written before the check fails. It shows at which point in the
// report each check runs.
struct FatalCase {
  const char* Name;
  std::function<void(TRGtmOptions&)> Set;
  std::string Before;  // the line just before the error line
  std::string Error;
};

TEST_F(GtmOptionsFatal, InvalidSettingsEndTheProcess) {
  const FatalCase Cases[] = {
      {"one centre too many", [](TRGtmOptions& O) { O.SetNCenters(26); }, "Convergence precision: +/- 0.001",
       "ERROR: the number of traits (RBF centres) M=26 must not exceed the number of nodes K=25."},
      {"form k 10, m 20", [](TRGtmOptions& O) {
         O.SetNSamples(10);
         O.SetNCenters(20);
       },
       "Convergence precision: +/- 0.001",
       "ERROR: the number of traits (RBF centres) M=20 must not exceed the number of nodes K=10."},
      {"negative node count", [](TRGtmOptions& O) {
         // M=0 exceeds K=-1, so even these small counts fail the node check.
         O.SetNSamples(-1);
         O.SetNCenters(0);
       },
       "Convergence precision: +/- 0.001",
       "ERROR: the number of traits (RBF centres) M=0 must not exceed the number of nodes K=-1."},
      {"node check comes first, whatever the type", [](TRGtmOptions& O) {
         // The node check runs before any type-dependent check. A multinomial run with M=30 fails
         // it even though its mode -1 would pass.
         O.SetGTMType(MULTINOMIAL);
         O.SetNCenters(30);
         O.SetPreprocess(-1);
       },
       "Convergence precision: +/- 0.001",
       "ERROR: the number of traits (RBF centres) M=30 must not exceed the number of nodes K=25."},
      {"no pre-processing chosen", [](TRGtmOptions& O) { O.SetPreprocess(-1); }, "Regularization coefficient: 1",
       "ERROR: unsupported value for the preprocess option: -1"},
      {"incremental, mode 5", [](TRGtmOptions& O) {
         O.SetGTMType(INCREMENTAL);
         // P3D adds its line after the regularization line, so that line becomes the one just
         // before the mode error. This shows the mode check runs after the normal section's other
         // lines are written.
         O.SetP3D(true);
         O.SetPreprocess(5);
       },
       "Output initial space coordinates requested", "ERROR: unsupported value for the preprocess option: 5"},
  };
  // For each case, the error text must match in three places: InvalidSetting, the exception's
  // what(), and the list's last line. The exit code must be 1.
  for (const FatalCase& C : Cases) {
    TRGtmOptions O = TrainDefaults();
    C.Set(O);
    // The check a window runs first names the same line.
    EXPECT_EQ(O.InvalidSetting(), C.Error) << C.Name;
    TStringList L;
    try {
      O.WriteOptions(L);
      ADD_FAILURE() << C.Name << ": returned";
    } catch (const EFatalExit& E) {
      EXPECT_EQ(E.ExitCode, 1) << C.Name;
      EXPECT_EQ(std::string(E.what()), C.Error) << C.Name;
      ASSERT_GE(L.Count(), 2) << C.Name;
      EXPECT_EQ(L[L.Count() - 1], C.Error) << C.Name;
      EXPECT_EQ(L[L.Count() - 2], C.Before) << C.Name;
    }
  }
}



// Under a locale whose decimal separator is ",", the report still writes ".".
class GtmOptionsCommaLocale : public ::testing::Test {
protected:
  // SET_LOCALE_OR_SKIP skips the test when the machine lacks this locale, and TearDown restores
  // the earlier one.
  void SetUp() override { SET_LOCALE_OR_SKIP(Locale, "de_DE.UTF-8"); }
  void TearDown() override { Locale.Restore(); }
  TScopedLocale Locale;
};

TEST_F(GtmOptionsCommaLocale, NumbersKeepThePoint) {
  TRGtmOptions O = TrainDefaults();
  O.SetSigma(0.564);
  O.SetAlpha(2.5);
  O.SetNSamples(12345);
  const std::vector<std::string> Lines = Report(O);
  EXPECT_TRUE(HasRun(Lines, {"Width of rbf: 0.564", TraitsLine + "1", SamplesLine + "12345",
                             "Maximum number of iterations: 100", "Convergence precision: +/- 0.001"}));
  EXPECT_TRUE(HasLine(Lines, "Regularization coefficient: 2.5"));

  // The multinomial automatic width also keeps the point under this locale; 3 centres give the
  // same text as under "C".
  O.SetGTMType(MULTINOMIAL);
  O.SetSigma(-1.0);
  O.SetNCenters(3);
  EXPECT_TRUE(HasLine(Report(O), "RBF width automatic setting. width=0.353553390593274"));
}

}  // namespace
