/*
 * Tests the conversion of a run form (TRunForm) into run options by FormToOptions and the run of
 * those options by RunRequest. FormToOptions either fills TRGtmOptions or returns a refusal text
 * whose field names come from the TFieldNames it is given; for a projection it takes the settings
 * from the stored model file. Its number fields go through FormStrToInt and FormStrToFloat, which
 * are tested on their own. DriverFor picks the computation from model type and block count.
 * RunRequest checks the output files, writes a report into the log, runs that driver through the
 * TRunHooks it is given, and ends with a success line.
 */
#include "Trelvo/URunRequest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/PendingMessages.h"
#include "Platform/Progress.h"
#include "Platform/tests/FileFaults.h"

namespace fs = std::filesystem;

namespace {

// A stored multinomial model: D 4, K 4, M 2, width 0.5.
const std::string kMultinomialModel = SparseModelOfType("MULTINOMIAL");

// The line RunRequest writes last when the driver returns.
const std::string SSuccess = "***All calculations finished successfully!***";

// Each test gets its own temporary folder; Copy writes a text into it and returns the path that P
// gives for the same name.
class RunRequestTest : public TTempDirTest {
protected:
  RunRequestTest() : TTempDirTest("kesto_request_") {}
  // A training of the form's defaults with "Standardize" chosen.
  static TRunForm Training() {
    // Fields not set here keep the TRunForm defaults, the "form defaults" row of TrainCases;
    // Preprocess 1 is set so the pre-processing check passes.
    TRunForm F;
    F.SVMFile = "/data/set1.svm";
    F.OutputFile = "/out/set1";
    F.Preprocess = 1;
    return F;
  }
  // Use makes the form a projection, and the model text is copied into the temporary folder so
  // FormToOptions can read it.
  TRunForm Projection(const std::string& ModelText) {
    TRunForm F;
    F.Use = true;
    F.SVMFile = "/data/counts.svm";
    F.OutputFile = "/out/counts";
    F.ModelFile = Copy("model.xml", ModelText);
    return F;
  }
};

// ---------------------------------------------------------------------------------------
// Number texts

TEST(FormNumbers, IntegersAreSigned32BitDecimalTexts) {
  struct TCase {
    const char* Text;
    bool Ok;
    std::int32_t Value;
  };
  // The accepted texts are optional sign and decimal digits, leading zeros allowed, within exactly
  // the int32 range; spaces, points, exponents, hex and double signs are refused.
  const TCase Cases[] = {
      {"-1", true, -1},
      {"0", true, 0},
      {"+25", true, 25},
      {"007", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1.0", false, 0},
      {"1e2", false, 0},
      {"+-1", false, 0},
      {"0x10", false, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    // V starts at a marker value and is checked only on success, so a refused text may leave V as
    // it likes.
    std::int32_t V = 12345;
    EXPECT_EQ(FormStrToInt(C.Text, V), C.Ok);
    if (C.Ok) {
      EXPECT_EQ(V, C.Value);
    }
  }
}

// Reals use "." whatever the locale. An underflow such as 1e-400 is accepted as 0, while an
// overflow (1e400), inf and nan are refused.
TEST(FormNumbers, RealsUseThePointWhateverTheLocale) {
  struct TCase {
    const char* Text;
    bool Ok;
    double Value;
  };
  const TCase Cases[] = {
      {"0.001", true, 0.001},     {"-1", true, -1.0},    {"-1.0", true, -1.0},   {"-1e0", true, -1.0},
      {"-1.0001", true, -1.0001}, {"1E+2", true, 100.0}, {"2.5e-1", true, 0.25}, {".5", true, 0.5},
      {"5.", true, 5.0},          {"+0.3", true, 0.3},   {"1e-400", true, 0.0},  {"1,5", false, 0},
      {"abc", false, 0},          {"", false, 0},        {".", false, 0},        {"1e", false, 0},
      {"1e+", false, 0},          {"e5", false, 0},      {"inf", false, 0},      {"nan", false, 0},
      {"1e400", false, 0},        {" 1", false, 0},      {"1 ", false, 0},       {"0x10", false, 0},
      {"1.2.3", false, 0},        {"--1", false, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    double V = 42.0;
    EXPECT_EQ(FormStrToFloat(C.Text, V), C.Ok);
    if (C.Ok) {
      EXPECT_EQ(V, C.Value);
    }
  }
  // EXPECT_EQ cannot tell -0.0 from 0.0, so signbit shows that an underflow keeps its sign.
  double V = 0;
  ASSERT_TRUE(FormStrToFloat("-1e-400", V));
  EXPECT_TRUE(std::signbit(V));
}

// ---------------------------------------------------------------------------------------
// Form to options

struct TTrainCase {
  // The four texts fill the samples, traits, width and regularisation fields; the fields after
  // Type are the options expected from them.
  const char* Name;
  const char *k, *m, *w, *l;
  EGTMType Type;
  std::int32_t K, M;
  double Sigma, Alpha;
};

// In every row a samples text of -1 or 0 gives 25 x M nodes (25 for M 1, 100 for M 4); "+100" is
// taken as 100. Only a width or regularisation equal to -1, however spelled, takes the default:
// -1.0001 is kept. A multinomial width stays -1.0 unless one is given.
const TTrainCase TrainCases[] = {
    {"form defaults", "-1", "1", "-1", "-1", BISHOP, 25, 1, 4.0, 1.0},
    {"k 100, default width", "100", "1", "-1", "-1", BISHOP, 100, 1, 0.564, 1.0},
    {"k 100, width 0.3", "100", "1", "0.3", "-1", BISHOP, 100, 1, 0.3, 1.0},
    {"k 0, m 4, default width", "0", "4", "-1", "-1", BISHOP, 100, 4, 2.0, 1.0},
    {"k 0, m 4, width 0.5", "0", "4", "0.5", "-1", BISHOP, 100, 4, 0.5, 1.0},
    {"width -1.0 is the default", "100", "1", "-1.0", "-1", BISHOP, 100, 1, 0.564, 1.0},
    {"width -1e0 is the default", "100", "1", "-1e0", "-1", BISHOP, 100, 1, 0.564, 1.0},
    {"width -1.0001 is kept", "100", "1", "-1.0001", "-1", BISHOP, 100, 1, -1.0001, 1.0},
    {"regularisation -1.0 is the default", "-1", "1", "-1", "-1.0", BISHOP, 25, 1, 4.0, 1.0},
    {"regularisation -1e0 is the default", "-1", "1", "-1", "-1e0", BISHOP, 25, 1, 4.0, 1.0},
    {"regularisation -1.0001 is kept", "-1", "1", "-1", "-1.0001", BISHOP, 25, 1, 4.0, -1.0001},
    {"regularisation 0.25 is kept", "-1", "1", "-1", "0.25", BISHOP, 25, 1, 4.0, 0.25},
    {"signed samples text", "+100", "1", "-1", "-1", BISHOP, 100, 1, 0.564, 1.0},
    {"incremental like classical", "0", "4", "-1", "-1", INCREMENTAL, 100, 4, 2.0, 1.0},
    {"multinomial keeps its own width", "0", "4", "-1", "-1", MULTINOMIAL, 100, 4, -1.0, 1.0},
    {"multinomial, k 100", "100", "4", "-1", "-1", MULTINOMIAL, 100, 4, -1.0, 1.0},
    {"multinomial, width given", "100", "4", "0.7", "-1", MULTINOMIAL, 100, 4, 0.7, 1.0},
};

TEST_F(RunRequestTest, TrainingGetsTheDerivedDefaults) {
  for (const auto& C : TrainCases) {
    SCOPED_TRACE(C.Name);
    TRunForm F = Training();
    F.NSamples = C.k;
    F.NCenters = C.m;
    F.Sigma = C.w;
    F.Alpha = C.l;
    F.GTMType = C.Type;
    // An incremental training is refused without a block length of 1 or more, so that case gets
    // 10.
    if (C.Type == INCREMENTAL) F.NBlocks = "10";
    const TFormOptions R = FormToOptions(F, WindowFieldNames());
    ASSERT_EQ(R.Refusal, "");
    const TRGtmOptions& O = R.Options;
    EXPECT_EQ(O.NSamples(), C.K);
    EXPECT_EQ(O.NCenters(), C.M);
    // Derived widths are computed, so they are compared within a few ulps rather than exactly.
    EXPECT_DOUBLE_EQ(O.Sigma(), C.Sigma);
    EXPECT_DOUBLE_EQ(O.Alpha(), C.Alpha);
    EXPECT_EQ(O.GTMType(), C.Type);
    EXPECT_EQ(O.InputFile(), "/data/set1.svm");
    EXPECT_EQ(O.ProjFile(), "");
    EXPECT_FALSE(O.DoProjection());
    EXPECT_EQ(O.OutputFile(), "/out/set1");
    EXPECT_EQ(O.ModelFile(), "");
    // Options that these cases do not set take fixed values: 100 iterations, convergence 0.001, no
    // split (-1), no blocks, no R.mat and no full information.
    EXPECT_EQ(O.NIter(), 100);
    EXPECT_EQ(O.ConvCriteria(), 0.001);
    EXPECT_EQ(O.Preprocess(), 1);
    EXPECT_FALSE(O.P3D());
    EXPECT_EQ(O.SplitFile(), -1);
    EXPECT_EQ(O.NBlocks(), C.Type == INCREMENTAL ? 10 : 0);
    EXPECT_FALSE(O.RMat());
  }
}

TEST_F(RunRequestTest, OptionsBeyondTheFormReachTheRunOptions) {
  struct TCase {
    const char* Name;
    void (*Set)(TRunForm&);
    bool (*Check)(const TRGtmOptions&);
  };
  // Each case sets one form field and checks only the option it should reach. A split of 30 makes
  // a projection with no projection file; a split of 0 makes none; projecting the training rows
  // keeps both the file empty and the split at -1.
  const TCase Cases[] = {
      {"save full informations", [](TRunForm& F) { F.SaveInfo = true; }, [](const TRGtmOptions& O) { return O.P3D(); }},
      {"R.mat", [](TRunForm& F) { F.RMat = true; }, [](const TRGtmOptions& O) { return O.RMat(); }},
      {"blocks", [](TRunForm& F) { F.NBlocks = "+5000"; }, [](const TRGtmOptions& O) { return O.NBlocks() == 5000; }},
      {"projection file",
       [](TRunForm& F) { F.ProjFile = "/data/more.svm"; },
       [](const TRGtmOptions& O) { return O.DoProjection() && O.ProjFile() == "/data/more.svm"; }},
      {"split input",
       [](TRunForm& F) { F.SplitFile = "30"; },
       [](const TRGtmOptions& O) { return O.DoProjection() && O.SplitFile() == 30 && O.ProjFile().empty(); }},
      {"split of 0 projects nothing",
       [](TRunForm& F) { F.SplitFile = "0"; },
       [](const TRGtmOptions& O) { return !O.DoProjection() && O.SplitFile() == 0; }},
      {"training rows projected",
       [](TRunForm& F) { F.ProjectInput = true; },
       [](const TRGtmOptions& O) { return O.DoProjection() && O.ProjFile().empty() && O.SplitFile() == -1; }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRunForm F = Training();
    C.Set(F);
    const TFormOptions R = FormToOptions(F, WindowFieldNames());
    ASSERT_EQ(R.Refusal, "");
    EXPECT_TRUE(C.Check(R.Options));
  }
}

// A training given a model file continues it, so the stored family and the number of traits must
// match the form's. An incremental training is refused with any model file.
TEST_F(RunRequestTest, TrainingThatContinuesAStoredModelKeepsItsFamilyAndTraits) {
  struct TCase {
    const char* Name;
    std::string Model;
    EGTMType Type;
    const char* Traits;
    std::string Refusal;  // "<m>" stands for the model file
  };
  const TCase Cases[] = {
      {"classical, same traits", kWorkedClassicModel, BISHOP, "2", ""},
      {"multinomial, same traits", kMultinomialModel, MULTINOMIAL, "2", ""},
      {"other number of traits", kWorkedClassicModel, BISHOP, "9",
       "ERROR: the model file \"<m>\" has M=2 traits; a training that continues it needs as many, not M=9."},
      {"other family", kMultinomialModel, BISHOP, "2",
       "ERROR: the model file \"<m>\" holds a multinomial model; this training is classical."},
      {"incremental", kWorkedClassicModel, INCREMENTAL, "2",
       "ERROR: an incremental training does not continue a stored model.\nTrain without the model file \"<m>\"."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRunForm F = Training();
    F.ModelFile = Copy("old.xml", C.Model);
    F.GTMType = C.Type;
    F.NCenters = C.Traits;
    F.NBlocks = "10";
    const TFormOptions R = FormToOptions(F, WindowFieldNames());
    std::string Expected = C.Refusal;
    // The refusal texts name the model by its full path, which is known only once the fixture's
    // folder exists.
    if (const size_t At = Expected.find("<m>"); At != std::string::npos) Expected.replace(At, 3, P("old.xml"));
    EXPECT_EQ(R.Refusal, Expected);
    if (C.Refusal.empty()) {
      EXPECT_EQ(R.Options.ModelFile(), P("old.xml"));
      EXPECT_EQ(R.Options.InputFile(), "/data/set1.svm");
    }
  }
}

TEST_F(RunRequestTest, ProjectionTakesTheModelFilesSettingsAndNoDefaults) {
  struct TCase {
    const char* Name;
    std::string Model;
    int Pre;
    EGTMType Type;
    std::int32_t K, M;
    double Sigma, Alpha;
    int Preprocess;
  };
  // A projection takes type, nodes, traits, width, regularisation and pre-processing from the
  // model, not the form. Pre-processing -1 on the form becomes the model's 1 for the classical
  // model, while the multinomial one keeps -1.
  const TCase Cases[] = {
      // The multinomial model checks no pre-processing: none chosen is no refusal.
      {"multinomial", kMultinomialModel, -1, MULTINOMIAL, 4, 2, 0.5, -1.0, -1},
      {"classical", kWorkedClassicModel, -1, BISHOP, 4, 2, 2.82, 1.0, 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRunForm F = Projection(C.Model);
    F.Preprocess = C.Pre;
    // A block count of 0 avoids the refusal of blocks that a multinomial projection gets.
    F.NBlocks = "0";
    const TFormOptions R = FormToOptions(F, WindowFieldNames());
    ASSERT_EQ(R.Refusal, "");
    const TRGtmOptions& O = R.Options;
    EXPECT_EQ(O.GTMType(), C.Type);
    EXPECT_EQ(O.NSamples(), C.K);
    EXPECT_EQ(O.NCenters(), C.M);
    EXPECT_EQ(O.Sigma(), C.Sigma);
    EXPECT_EQ(O.Alpha(), C.Alpha);
    EXPECT_EQ(O.Preprocess(), C.Preprocess);
    // In a projection the form's data file becomes the projection file and the input file stays
    // empty.
    EXPECT_EQ(O.InputFile(), "");
    EXPECT_EQ(O.ProjFile(), "/data/counts.svm");
    EXPECT_TRUE(O.DoProjection());
    EXPECT_EQ(O.ModelFile(), P("model.xml"));
    EXPECT_EQ(O.OutputFile(), "/out/counts");
  }
}

// Each refusal starts with "ERROR:". A bad field adds its name and its text, and says whether it
// is empty, not a whole number, not a number (with the separator hint when a comma is found), or
// out of range. Fields are checked in the form's order, then the block length, then the split. The
// node check comes before the pre-processing check.
TEST_F(RunRequestTest, RefusalsSayWhatAndWhere) {
  struct TCase {
    const char* Name;
    void (*Set)(TRunForm&);
    std::string Refusal;
    // Use makes the case a projection from the multinomial model, where a samples field the form
    // hides is still checked.
    bool Use = false;
  };
  const std::string Invalid = "ERROR: invalid input.\n";
  const std::string NodeCheck = "ERROR: the number of traits (RBF centres) M=20 must not exceed the number of nodes K=10.";
  const TCase Cases[] = {
      {"comma in the width", [](TRunForm& F) { F.Sigma = "1,5"; },
       Invalid + "The field \"RBF width\" holds \"1,5\", which is not a number: the decimal separator is \".\"."},
      {"letters in the regularisation", [](TRunForm& F) { F.Alpha = "abc"; },
       Invalid + "The field \"Regularization\" holds \"abc\", which is not a number."},
      {"empty samples field", [](TRunForm& F) { F.NSamples = ""; }, Invalid + "The field \"Number of samples\" is empty."},
      {"real in the traits field", [](TRunForm& F) { F.NCenters = "2.5"; },
       Invalid + "The field \"Number of traits\" holds \"2.5\", which is not a whole number."},
      {"real in the iterations field", [](TRunForm& F) { F.NIter = "1.5"; },
       Invalid + "The field \"Max. number of iterations\" holds \"1.5\", which is not a whole number."},
      {"comma in the convergence", [](TRunForm& F) { F.ConvCriteria = "0,001"; },
       Invalid + "The field \"Convergence: likelyhood difference\" holds \"0,001\", which is not a number: the "
                 "decimal separator is \".\"."},
      {"traits beyond 32 bits", [](TRunForm& F) { F.NCenters = "2147483648"; },
       Invalid + "The field \"Number of traits\" holds \"2147483648\", which is beyond the whole numbers "
                 "-2147483648 to 2147483647."},
      {"width beyond a double", [](TRunForm& F) { F.Sigma = "1e400"; },
       Invalid + "The field \"RBF width\" holds \"1e400\", which is beyond the range of a number."},
      {"hidden field of a projection", [](TRunForm& F) { F.NSamples = ""; },
       Invalid + "The field \"Number of samples\" is empty.", true},
      {"the form's order: samples before width", [](TRunForm& F) { F.Sigma = "x"; F.NSamples = "y"; },
       Invalid + "The field \"Number of samples\" holds \"y\", which is not a whole number."},
      {"blocks after the form's fields", [](TRunForm& F) { F.NBlocks = "many"; F.ConvCriteria = "c"; },
       Invalid + "The field \"Convergence: likelyhood difference\" holds \"c\", which is not a number."},
      {"blocks", [](TRunForm& F) { F.NBlocks = "many"; },
       Invalid + "The number of rows per block holds \"many\", which is not a whole number."},
      {"letters in the split input", [](TRunForm& F) { F.SplitFile = "half"; },
       Invalid + "The number of training lines holds \"half\", which is not a whole number."},
      {"real in the split input", [](TRunForm& F) { F.SplitFile = "40.5"; },
       Invalid + "The number of training lines holds \"40.5\", which is not a whole number."},
      {"empty split input", [](TRunForm& F) { F.SplitFile = ""; }, Invalid + "The number of training lines is empty."},
      {"split input beyond 32 bits", [](TRunForm& F) { F.SplitFile = "-2147483649"; },
       Invalid + "The number of training lines holds \"-2147483649\", which is beyond the whole numbers "
                 "-2147483648 to 2147483647."},
      {"split input after the blocks", [](TRunForm& F) { F.SplitFile = "half"; F.NBlocks = "many"; },
       Invalid + "The number of rows per block holds \"many\", which is not a whole number."},
      {"empty output name", [](TRunForm& F) { F.OutputFile = ""; }, "ERROR: the output file name is missing."},
      {"output is a folder", [](TRunForm& F) { F.OutputFile = "/out/"; }, "ERROR: the output file name is missing."},
      {"output is a Windows folder", [](TRunForm& F) { F.OutputFile = "D:\\out\\"; },
       "ERROR: the output file name is missing."},
      {"more traits than nodes", [](TRunForm& F) { F.NSamples = "10"; F.NCenters = "20"; }, NodeCheck},
      {"the node check first", [](TRunForm& F) { F.NSamples = "10"; F.NCenters = "20"; F.Preprocess = -1; },
       NodeCheck},
      {"no pre-processing chosen", [](TRunForm& F) { F.Preprocess = -1; },
       "ERROR: unsupported value for the preprocess option: -1\nChoose a pre-processing in the list."},
      {"incremental without a block length", [](TRunForm& F) { F.GTMType = INCREMENTAL; },
       "ERROR: invalid number of blocks value: 0\nThe number of rows per block must be 1 or more for an incremental "
       "training (the rows of one increment)."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Only the refusal text is compared; the options are not.
    TRunForm F = C.Use ? Projection(kMultinomialModel) : Training();
    C.Set(F);
    EXPECT_EQ(FormToOptions(F, WindowFieldNames()).Refusal, C.Refusal);
  }
  // The runner names its options, and what to do there.
  TFieldNames Names = WindowFieldNames();
  Names.Sigma = "The option --width";
  Names.ChoosePreprocess = "Choose a pre-processing with --preprocess.";
  TRunForm F = Training();
  F.Sigma = "wide";
  EXPECT_EQ(FormToOptions(F, Names).Refusal, Invalid + "The option --width holds \"wide\", which is not a number.");
  F = Training();
  F.Preprocess = -1;
  EXPECT_EQ(FormToOptions(F, Names).Refusal,
            "ERROR: unsupported value for the preprocess option: -1\nChoose a pre-processing with --preprocess.");
  // A multinomial training checks no pre-processing.
  F.GTMType = MULTINOMIAL;
  // The same unchosen pre-processing is no refusal for a multinomial training.
  EXPECT_EQ(FormToOptions(F, Names).Refusal, "");
}

TEST_F(RunRequestTest, ProjectionRefusals) {
  // A stored model with more RBF centres than nodes.
  TRunForm F = Projection(Replace(kMultinomialModel, "K=\"4\"", "K=\"1\""));
  // The node check uses the stored model's nodes, here lowered to K=1 below its M=2.
  EXPECT_EQ(FormToOptions(F, WindowFieldNames()).Refusal,
            "ERROR: the number of traits (RBF centres) M=2 must not exceed the number of nodes K=1.");
  // The multinomial block driver trains only.
  F = Projection(kMultinomialModel);
  // A multinomial projection is refused any block count above 0, while the classical one below
  // accepts it.
  F.NBlocks = "5000";
  EXPECT_EQ(FormToOptions(F, WindowFieldNames()).Refusal,
            "ERROR: a multinomial model projects no blocks.\nThe number of rows per block must be 0 for a "
            "multinomial model; project a larger file in shards of at most 32 767 rows.");
  // A classical one projects by blocks.
  F = Projection(kWorkedClassicModel);
  F.NBlocks = "5000";
  EXPECT_EQ(FormToOptions(F, WindowFieldNames()).Refusal, "");
  // A stored pre-processing replaces the one refused otherwise; without one it is refused.
  F = Projection(Replace(kWorkedClassicModel, " Preprocess=\"1\"", ""));
  // With the stored Preprocess attribute removed, the form's -1 stays and gets the refusal a
  // training would get.
  EXPECT_EQ(FormToOptions(F, WindowFieldNames()).Refusal,
            "ERROR: unsupported value for the preprocess option: -1\nChoose a pre-processing in the list.");
}

TEST_F(RunRequestTest, RunTimeFailuresOfTheConversion) {
  struct TCase {
    const char* Name;
    void (*Set)(TRunForm&);
    std::string Error;
  };
  // These failures come as thrown errors, not refusals. The default width fails for 0 or negative
  // traits. The default samples 25 x M overflow int32 for M 100000000, and a projection without a
  // model file fails.
  const TCase Cases[] = {
      {"default width of no traits", [](TRunForm& F) { F.NSamples = "0"; F.NCenters = "0"; },
       "Floating point division by zero"},
      {"default width of negative traits", [](TRunForm& F) { F.NSamples = "0"; F.NCenters = "-4"; },
       "Invalid floating point operation"},
      {"default samples beyond 32 bits", [](TRunForm& F) { F.NSamples = "0"; F.NCenters = "100000000"; F.Sigma = "0.5"; },
       "ERROR: the default number of samples (25 x 100000000) is out of range"},
      {"projection without a model file", [](TRunForm& F) { F.Use = true; }, "ERROR: no model file was chosen."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRunForm F = Training();
    C.Set(F);
    EXPECT_EQ(ErrorText([&] { FormToOptions(F, WindowFieldNames()); }), C.Error);
  }
  TRunForm F = Training();
  F.Use = true;
  F.ModelFile = P("missing.xml");
  // A model file that cannot be read fails with a message that holds its path.
  EXPECT_NE(ErrorText([&] { FormToOptions(F, WindowFieldNames()); }).find(P("missing.xml")), std::string::npos);
}

TEST_F(RunRequestTest, ConversionIgnoresACommaLocale) {
  TScopedLocale Locale;
  // The test is skipped where the comma locale cannot be set.
  SET_LOCALE_OR_SKIP(Locale, "de_DE.UTF-8");
  TRunForm F = Training();
  F.NSamples = "100";
  F.Sigma = "0.3";
  const TFormOptions R = FormToOptions(F, WindowFieldNames());
  ASSERT_EQ(R.Refusal, "");
  EXPECT_EQ(R.Options.Sigma(), 0.3);
  EXPECT_EQ(R.Options.ConvCriteria(), 0.001);
  F.Sigma = "1,5";
  // A comma stays a refusal even under a comma locale; only the common prefix is checked.
  EXPECT_EQ(FormToOptions(F, WindowFieldNames()).Refusal.rfind("ERROR: invalid input.\n", 0), 0u);
}

// ---------------------------------------------------------------------------------------
// The run

TEST(RunDrivers, ByModelTypeAndBlockCount) {
  struct TCase {
    EGTMType Type;
    int Blocks;
    std::optional<EDriver> Driver;
    const char* Name;
  };
  // A classical model uses the block driver only for a block count above 0, so 0 and -3 both give
  // the plain one. Incremental ignores the count, multinomial switches at 1 or more, and UNK has
  // no driver.
  const TCase Cases[] = {
      {BISHOP, 0, EDriver::ClassicGTM, "DoClassicGTM"},
      {BISHOP, -3, EDriver::ClassicGTM, "DoClassicGTM"},
      {BISHOP, 1, EDriver::ClassicGTMB, "DoClassicGTMB"},
      {INCREMENTAL, 0, EDriver::IncrementalGTM, "DoIncrementalGTM"},
      {INCREMENTAL, 7, EDriver::IncrementalGTM, "DoIncrementalGTM"},
      {MULTINOMIAL, 0, EDriver::MultinomialGTM, "DoMultinomialGTM"},
      {MULTINOMIAL, 2, EDriver::MultinomialGTMB, "DoMultinomialGTMB"},
      {UNK, 0, std::nullopt, ""},
      {UNK, 4, std::nullopt, ""},
  };
  for (const auto& C : Cases) {
    // EGTMType is traced by its number, since only std::to_string is used on it.
    SCOPED_TRACE(std::to_string(C.Type) + " " + std::to_string(C.Blocks));
    TRGtmOptions O;
    O.SetGTMType(C.Type);
    O.SetNBlocks(C.Blocks);
    EXPECT_EQ(DriverFor(O), C.Driver);
    if (C.Driver) {
      EXPECT_STREQ(DriverName(*C.Driver), C.Name);
    }
  }
}

TEST_F(RunRequestTest, RunWritesTheReportThenTheDriverThenTheSuccessLine) {
  TRunForm F = Training();
  F.OutputFile = P("set1");
  const TFormOptions R = FormToOptions(F, WindowFieldNames());
  ASSERT_EQ(R.Refusal, "");
  TStringList Log;
  Log.Add("earlier line");
  // -1 marks values the driver hook never wrote.
  int Pumps = 0, PumpsInDriver = -1, LinesInDriver = -1;
  std::vector<std::string> Phases;
  TRunHooks Hooks;
  // The hooks count message pumps and record progress texts; RunDriver replaces the real
  // computation.
  Hooks.ProcessMessages = [&] { ++Pumps; };
  Hooks.Progress = [&](const std::string& Phase) { Phases.push_back(Phase); };
  std::vector<EDriver> Ran;
  // The hook sees the options converted above (25 default samples) and the log RunRequest writes
  // to, so its line count shows where the report ends.
  Hooks.RunDriver = [&](EDriver D, const TRGtmOptions& O, TStringList& SLog) {
    Ran.push_back(D);
    EXPECT_EQ(O.NSamples(), 25);
    // The hooks are the run's.
    ProcessMessages();
    // The global ProcessMessages and ReportProgress reach the run's hooks only while RunRequest is
    // running.
    PumpsInDriver = Pumps;
    ReportProgress("iteration 1/100");
    LinesInDriver = SLog.Count();
    SLog.Add("a driver line");
  };
  // RunRequest appends to the log and keeps the line already in it.
  RunRequest(R.Options, Log, Hooks);
  EXPECT_EQ(Ran, std::vector<EDriver>{EDriver::ClassicGTM});
  EXPECT_EQ(Phases, std::vector<std::string>{"iteration 1/100"});
  EXPECT_GE(PumpsInDriver, 2);  // around the report, and the driver's own
  ASSERT_GE(Log.Count(), 5);
  EXPECT_EQ(Log[0], "earlier line");
  EXPECT_EQ(Log[1], "");
  // The report opens with a blank line after the earlier ones, and its third line is a rule of 63
  // stars.
  EXPECT_EQ(Log[3], std::string(63, '*'));
  // The BEGIN COMPUTATIONS banner comes four lines before the first line the driver writes.
  EXPECT_EQ(Log[LinesInDriver - 4], "***********************BEGIN COMPUTATIONS**********************");
  EXPECT_EQ(Log[LinesInDriver], "a driver line");
  EXPECT_EQ(Log[Log.Count() - 1], SSuccess);
  // Exactly two lines follow the driver's start: its own line and the success line.
  EXPECT_EQ(Log.Count(), LinesInDriver + 2);
  // Afterwards no hook is left behind.
  const int After = Pumps;
  // After the run the global calls reach none of the hooks, and no progress is wanted.
  ProcessMessages();
  ReportProgress("stray");
  EXPECT_EQ(Pumps, After);
  EXPECT_FALSE(ProgressWanted());
  EXPECT_EQ(Phases.size(), 1u);
}

TEST_F(RunRequestTest, ModelTypeWithoutDriverEndsTheRequestAfterTheReport) {
  // A model type the reader does not know converts without refusal to UNK, for which DriverFor has
  // no driver.
  TRunForm F = Projection(Replace(kMultinomialModel, "Type=\"MULTINOMIAL\"", "Type=\"OTHER\""));
  F.OutputFile = P("out");
  const TFormOptions R = FormToOptions(F, WindowFieldNames());
  ASSERT_EQ(R.Refusal, "");
  ASSERT_EQ(R.Options.GTMType(), UNK);
  TStringList Log;
  bool Ran = false;
  TRunHooks Hooks;
  Hooks.RunDriver = [&](EDriver, const TRGtmOptions&, TStringList&) { Ran = true; };
  // The error names the model file, and the driver hook is never called.
  EXPECT_EQ(ErrorText([&] { RunRequest(R.Options, Log, Hooks); }),
            "ERROR: GTM type not recognized\nThe model file \"" + P("model.xml") +
                "\" is neither a classical nor a multinomial model.");
  EXPECT_FALSE(Ran);
  bool TypeLine = false;
  // The report already holds the unrecognised type as a line of its own before the request ends.
  for (const auto& L : Log.Lines()) TypeLine = TypeLine || L == "GTM type not recognized";
  EXPECT_TRUE(TypeLine);
  // The error's first line is also appended as the last line of the log.
  EXPECT_EQ(Log[Log.Count() - 1], "ERROR: GTM type not recognized");
  EXPECT_FALSE(ProgressWanted());
}

// A run into Folder fails before anything is logged, run or removed, with the name of its
// first file and the system's reason.
void ExpectFolderRefused(const TRunForm& Form, const fs::path& Folder, const std::string& Suffix,
                         const std::string& Reason) {
  TRunForm F = Form;
  // The output base is "run" inside the folder, and each output file name is that base plus a
  // suffix.
  F.OutputFile = (Folder / "run").string();
  const TFormOptions R = FormToOptions(F, WindowFieldNames());
  ASSERT_EQ(R.Refusal, "");
  TStringList Log;
  bool Ran = false;
  TRunHooks Hooks;
  Hooks.RunDriver = [&](EDriver, const TRGtmOptions&, TStringList&) { Ran = true; };
  // A training's first file is the model (".xml") and a projection's is "R.svm", so Suffix picks
  // the one named.
  EXPECT_EQ(ErrorText([&] { RunRequest(R.Options, Log, Hooks); }),
            "Unable to create file \"" + (Folder / "run").string() + Suffix + "\"\n" + Reason);
  EXPECT_FALSE(Ran);
  // An empty log shows that the files are checked before the report is written.
  EXPECT_EQ(Log.Count(), 0);
}

TEST_F(RunRequestTest, MissingOutputFolderIsFoundBeforeTheRun) {
  ExpectFolderRefused(Training(), Dir / "missing", ".xml", "No such file or directory");
  // A projection checks its own first output, not the training's model file.
  ExpectFolderRefused(Projection(kMultinomialModel), Dir / "missing", "R.svm", "No such file or directory");
}

TEST_F(RunRequestTest, ReadOnlyOutputFolderIsFoundBeforeTheRun) {
  const fs::path Locked = Dir / "locked";
  fs::create_directories(Locked);
  // An earlier result must survive the refused run unchanged, with its bytes as they were.
  WriteBytes((Locked / "runR.svm").string(), "earlier\r\n");
  // WhyNot is non-empty when the folder could not be made read-only, and Reason is the system's
  // text for the refusal.
  TReadOnlyFolder ReadOnly(Locked.string());
  if (!ReadOnly.WhyNot().empty()) GTEST_SKIP() << "cannot make a read-only folder here: " << ReadOnly.WhyNot();
  ExpectFolderRefused(Training(), Locked, ".xml", ReadOnly.Reason());
  ExpectFolderRefused(Projection(kMultinomialModel), Locked, "R.svm", ReadOnly.Reason());
  // The folder still holds only the earlier file, so the refused run neither created nor removed
  // anything.
  EXPECT_EQ(FolderBytes(Locked), (std::map<std::string, std::string>{{"runR.svm", "earlier\r\n"}}));
}

// Check (what went wrong, "" when right) as a user without privileges: root writes through
// permissions, so as root it runs in a child process that first gives Owned to that user
// and becomes it; the text comes back through a pipe. nullopt when no other user can be
// become here.
std::optional<std::string> AsUnprivilegedUser(const std::vector<fs::path>& Owned,
                                              const std::function<std::string()>& Check) {
  // Without root, permissions already apply, so the check runs in this process.
  if (::geteuid() != 0) return Check();
  // 65534 is used as the unprivileged user and group id.
  const uid_t Nobody = 65534;
  // The paths are given to that user first, so its owner permissions (a read-only file among them)
  // decide what it may do.
  for (const auto& P : Owned)
    if (::chown(P.c_str(), Nobody, Nobody) != 0) return std::nullopt;
  int Pipe[2];
  if (::pipe(Pipe) != 0) return std::nullopt;
  const pid_t Child = ::fork();
  if (Child < 0) return std::nullopt;
  if (Child == 0) {
    ::close(Pipe[0]);
    ::alarm(60);
    // The group is dropped before the user, because a process that no longer has root cannot
    // change its group; exit code 2 means no switch was possible.
    if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0) ::_exit(2);
    const std::string Bad = Check();
    // Exit code 3 tells the parent that the text was not written in full.
    const ssize_t N = ::write(Pipe[1], Bad.data(), Bad.size());
    ::_exit(N == static_cast<ssize_t>(Bad.size()) ? 0 : 3);
  }
  ::close(Pipe[1]);
  std::string Bad;
  char Buf[512];
  // The parent closed its write end, so read hits end of file once the child exits.
  for (ssize_t N; (N = ::read(Pipe[0], Buf, sizeof Buf)) > 0;) Bad.append(Buf, static_cast<size_t>(N));
  ::close(Pipe[0]);
  int Status = 0;
  // A child killed by a signal, the alarm among them, counts as a failure.
  if (::waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status)) return "the child did not end normally";
  // A child that could not switch users turns into a skip, not a failure.
  if (WEXITSTATUS(Status) == 2) return std::nullopt;
  // The child's text is returned with the unexpected exit code appended.
  if (WEXITSTATUS(Status) != 0) return Bad + " (exit code " + std::to_string(WEXITSTATUS(Status)) + ")";
  return Bad;
}

// Every entry of Dir with its bytes, a folder as "<folder>".
std::map<std::string, std::string> Listing(const fs::path& Dir) {
  std::map<std::string, std::string> L;
  // Only the top level is listed, so each subfolder shows as one "<folder>" entry whatever it
  // holds.
  for (const auto& E : fs::directory_iterator(Dir))
    L[E.path().filename().string()] = E.is_directory() ? "<folder>" : ReadBytes(E.path().string());
  return L;
}

// An existing file that the run would replace or append to, but that takes no new bytes,
// ends the request before the cleanup and the computation: the real drivers run here, and
// the earlier results must still be there.
TEST_F(RunRequestTest, WriteProtectedFileIsFoundBeforeTheRun) {
  // The inputs in a folder of their own, which the listings show as one entry.
  fs::create_directory(Dir / "in");
  // Copy returns the full paths of the inputs, which the form then names.
  const std::string Rows = Copy("in/rows.svm", ReadBytes(EngineData("runs/dense60.svm")));
  const std::string Model = Copy("in/model.xml", kWorkedClassicModel);
  struct TCase {
    const char* Name;
    bool Use;
    const char* Protected;  // the file of the run's output base "run" that takes nothing
    bool Folder;            // a folder of that name, not a protected file
  };
  // Protected names the output suffix that cannot be written to. Folder replaces that file with a
  // directory, which refuses writes even for root.
  const TCase Cases[] = {
      {"model file of a training", false, ".xml", false},
      {"Z file of a projection", true, "Z.mat", false},
      {"Z3D file of a projection", true, "Z3D.mat", false},
      {"folder of the model file's name", false, ".xml", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Every case starts from the same five earlier outputs; remove_all also removes the directory
    // a folder case leaves behind.
    for (const char* S : {".xml", "R.svm", "Prj.mat", "Z.mat", "Z3D.mat"}) {
      std::error_code Ec;
      fs::remove_all(P(std::string("run") + S), Ec);
      Copy(std::string("run") + S, std::string("earlier ") + S + "\r\n");
    }
    const std::string Target = P(std::string("run") + C.Protected);
    if (C.Folder) {
      fs::remove(Target);
      fs::create_directory(Target);
    } else {
      // Read permission only, for owner, group and others, so that file takes no new bytes.
      fs::permissions(Target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    // The listing before the run, compared afterwards to show that nothing was created, changed or
    // removed.
    const auto Before = Listing(Dir);

    TRunForm F;
    F.Use = C.Use;
    F.SVMFile = Rows;
    F.OutputFile = P("run");
    F.Preprocess = 1;
    // Full information is saved so the Z3D file is among a projection's outputs.
    F.SaveInfo = true;
    if (C.Use) F.ModelFile = Model;
    const TFormOptions R = FormToOptions(F, WindowFieldNames());
    ASSERT_EQ(R.Refusal, "");
    const std::string Expected = "Unable to create file \"" + Target + "\"\n" +
                                 (C.Folder ? "Is a directory" : "Permission denied");
    const auto Check = [&] {
      TStringList Log;
      // RunRequest is called without hooks, so the real drivers would run if the check did not
      // stop the request.
      const std::string Err = ErrorText([&] { RunRequest(R.Options, Log); });
      std::string Bad;
      if (Err != Expected) Bad += "error text: " + Err + "\n";
      // The check collects a description of what went wrong, so it can travel back through the
      // child's pipe; an empty text means success.
      if (Log.Count() != 0) Bad += "log has " + std::to_string(Log.Count()) + " lines, the first: " + Log[0] + "\n";
      return Bad;
    };
    std::vector<fs::path> Owned;
    // Every entry and the folder itself go to the unprivileged user, so only the protected file
    // stops it.
    for (const auto& E : fs::recursive_directory_iterator(Dir)) Owned.push_back(E.path());
    Owned.push_back(Dir);
    // A folder refuses writes even to root, so that case runs in this process.
    const std::optional<std::string> Bad =
        C.Folder ? std::optional<std::string>(Check()) : AsUnprivilegedUser(Owned, Check);
    // Where no other user can be become, the permission cases are skipped.
    if (!Bad) GTEST_SKIP() << "cannot run as a user without privileges here";
    EXPECT_EQ(*Bad, "");
    EXPECT_EQ(Listing(Dir), Before);
    // Owner write is given back so the file is no longer protected after the case.
    if (!C.Folder) fs::permissions(Target, fs::perms::owner_write, fs::perm_options::add);
  }
}

}  // namespace
