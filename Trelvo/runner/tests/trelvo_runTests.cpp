// trelvo-run as a user runs it: its help, its refusals and exit codes, every driver, and a
// block-wise training of a file larger than a model holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Trelvo/UGTMXML.h"
#include "Trelvo/UcGTM.h"
#include "Trelvo/runner/tests/RunProgram.h"

namespace fs = std::filesystem;

namespace {

TProgramRun Trelvo(const std::vector<std::string>& Args) { return RunProgram(TRELVO_RUN, Args); }

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> L;
  std::istringstream In(Text);
  for (std::string S; std::getline(In, S);) L.push_back(S);
  return L;
}

int Count(const std::vector<std::string>& Lines, const std::string& Start) {
  int N = 0;
  for (const auto& L : Lines) N += L.rfind(Start, 0) == 0;
  return N;
}

class TrelvoRunTest : public TTempDirTest {
protected:
  TrelvoRunTest() : TTempDirTest("trelvo_run_") {}
  std::vector<std::string> Files() const {
    std::vector<std::string> Names;
    for (const auto& E : fs::directory_iterator(Dir)) Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }
};

TEST(TrelvoRun, HelpListsEveryOptionWithItsDefault) {
  const TProgramRun R = Trelvo({"--help"});
  EXPECT_EQ(R.ExitCode, 0);
  EXPECT_EQ(R.Err, "");
  // Each option of a command, as the help line begins, with its default where it has one.
  const char* const Expected[] = {
      "--input FILE",
      "--output BASE=the input file without its extension",
      "--save-full",
      "--r-mat",
      "--report",
      "--progress",
      "--type classical|incremental|multinomial=classical",
      "--samples K=-1",
      "--traits M=1",
      "--width W=-1",
      "--alpha A=-1",
      "--iterations N=100",
      "--convergence C=0.001",
      "--preprocess none|standardize|center|normalize|normalize-center=none chosen",
      "--blocks N=0",
      "--split-input N=-1",
      "--project FILE=none",
      "--project-input",
      "--model FILE=none",
      "--model FILE",
  };
  for (const char* E : Expected) EXPECT_NE(R.Out.find(std::string("    ") + E), std::string::npos) << E;
  // Each command's own help as well.
  for (const char* Command : {"train", "use"}) {
    const TProgramRun Sub = Trelvo({Command, "--help"});
    EXPECT_EQ(Sub.ExitCode, 0);
    EXPECT_NE(Sub.Out.find("--input FILE"), std::string::npos) << Command;
    EXPECT_NE(Sub.Out.find("--preprocess"), std::string::npos) << Command;
  }
}

TEST(TrelvoRun, BadOptionsAreRefusedByName) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Err;  // the first line of standard error
  };
  const TCase Cases[] = {
      {{}, "ERROR: a command is required: train or use"},
      {{"fly"}, "ERROR: unknown command fly (train or use)"},
      {{"--fly", "train"}, "ERROR: unknown command --fly (train or use)"},
      {{"train", "--bogus"}, "ERROR: The following argument was not expected: --bogus"},
      {{"train", "--input"}, "ERROR: --input: 1 required FILE missing"},
      {{"train", "--preprocess", "none"}, "ERROR: --input is required"},
      {{"use", "--input", "x.svm"}, "ERROR: --model is required"},
      {{"train", "--input", "x.svm", "--type", "bishop"},
       "ERROR: --type: bishop not in {classical,incremental,multinomial}"},
      {{"train", "--input", "x.svm", "--preprocess", "scale"},
       "ERROR: --preprocess: scale not in {none,standardize,center,normalize,normalize-center}"},
      {{"use", "--input", "x.svm", "--model", "m.xml", "--samples", "9"},
       "ERROR: The following arguments were not expected: 9 --samples"},
      // Numbers are the form's texts, refused by the run request with the option's name.
      {{"train", "--input", "x.svm", "--width", "1,5", "--preprocess", "none"}, "ERROR: invalid input."},
  };
  for (const auto& C : Cases) {
    std::string Name;
    for (const auto& A : C.Args) Name += A + " ";
    SCOPED_TRACE(Name);
    const TProgramRun R = Trelvo(C.Args);
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Out, "");
    ASSERT_FALSE(Lines(R.Err).empty());
    EXPECT_EQ(Lines(R.Err)[0], C.Err);
  }
  const TProgramRun R = Trelvo({"train", "--input", "x.svm", "--width", "1,5", "--preprocess", "none"});
  EXPECT_EQ(R.Err, "ERROR: invalid input.\nThe option --width holds \"1,5\", which is not a number: the decimal "
                   "separator is \".\".\n");
}

TEST_F(TrelvoRunTest, ExitCodeAndStreamsOfEachEnd) {
  const std::string Rows = EngineData("runs/dense60.svm");
  const std::string Empty = Copy("empty.svm", "");
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    int ExitCode;
    std::string Err;        // all of standard error
    std::string OutLine;    // a line of standard output ("" for none)
    std::vector<std::string> Written;
  };
  const TCase Cases[] = {
      {"a training", {"train", "--input", Rows, "--output", P("ok"), "--samples", "9", "--traits", "4",
                      "--iterations", "2", "--preprocess", "center"},
       0, "", "***All calculations finished successfully!***", {"ok.xml", "okR.svm"}},
      {"no pre-processing chosen", {"train", "--input", Rows, "--output", P("np")}, 1,
       "ERROR: unsupported value for the preprocess option: -1\nChoose a pre-processing with --preprocess.\n", "", {}},
      {"a file that does not open", {"train", "--input", P("missing.svm"), "--preprocess", "none"}, 1,
       "Unable to open file \"" + P("missing.svm") + "\"\n", "***********************BEGIN COMPUTATIONS"
       "**********************", {}},
      {"an engine guard", {"train", "--input", Empty, "--preprocess", "none"}, 1,
       "ERROR TGTMFull.DimMean: input space dimension D not set.\n", "", {}},
      {"the report only", {"train", "--input", Rows, "--output", P("rep"), "--preprocess", "none", "--report"}, 0,
       "", "", {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Before = Files();
    const TProgramRun R = Trelvo(C.Args);
    EXPECT_EQ(R.ExitCode, C.ExitCode);
    EXPECT_EQ(R.Err, C.Err);
    const auto Out = Lines(R.Out);
    if (!C.OutLine.empty()) {
      EXPECT_EQ(Count(Out, C.OutLine), 1) << R.Out;
    }
    std::vector<std::string> After = Before;
    After.insert(After.end(), C.Written.begin(), C.Written.end());
    std::sort(After.begin(), After.end());
    EXPECT_EQ(Files(), After);
  }
  // The report is the window's, with the derived defaults, and nothing runs.
  const auto Report = Lines(Trelvo({"train", "--input", Rows, "--preprocess", "none", "--report"}).Out);
  EXPECT_EQ(Report.front(), "");
  EXPECT_EQ(Count(Report, "Width of rbf: 4"), 1);
  EXPECT_EQ(Count(Report, "Number of samples of the probability distribution: 25"), 1);
  EXPECT_EQ(Count(Report, "Input attributes are NOT transformed."), 1);
  EXPECT_EQ(Count(Report, "Iter.: "), 0);
}

TEST_F(TrelvoRunTest, EveryDriverIsReached) {
  const std::string Dense = EngineData("runs/dense60.svm");
  const std::string Counts = EngineData("runs/counts60.svm");
  ASSERT_EQ(Trelvo({"train", "--input", Dense, "--output", P("map"), "--samples", "16", "--traits", "4",
                    "--iterations", "3", "--preprocess", "standardize"})
                .ExitCode,
            0);
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Line;  // a line of the driver's own
    std::vector<std::string> Written;
  };
  const std::vector<std::string> Small = {"--samples", "9", "--traits", "4", "--iterations", "2"};
  const auto With = [&](std::vector<std::string> Args, bool Sizes = true) {
    if (Sizes) Args.insert(Args.end(), Small.begin(), Small.end());
    return Args;
  };
  const TCase Cases[] = {
      {"classical blocks", With({"train", "--input", Dense, "--output", P("cb"), "--blocks", "25", "--preprocess",
                                 "none"}),
       "block classical", {"cb.xml"}},
      {"incremental", With({"train", "--type", "incremental", "--input", Dense, "--output", P("inc"), "--blocks", "25",
                            "--preprocess", "none"}),
       "*Iter.: 1 Increment:3 LLmap=", {"inc.xml"}},
      {"multinomial", With({"train", "--type", "multinomial", "--input", Counts, "--output", P("mn"), "--r-mat"}),
       "batch multinomial", {"mn.xml", "mnR.mat", "mnR.svm"}},
      {"multinomial blocks", With({"train", "--type", "multinomial", "--input", Counts, "--output", P("mnb"),
                                   "--blocks", "25"}),
       "block multinomial", {"mnb.xml"}},
      {"split input", With({"train", "--input", Dense, "--output", P("split"), "--split-input", "40", "--preprocess",
                            "none", "--save-full"}),
       "Map first 40 lines, project remaining on map",
       {"split.xml", "splitPC123.mat", "splitPrj.mat", "splitR.svm", "splitWPhi.mat", "splitWPhi3D.mat",
        "splitZ.mat", "splitZ3D.mat"}},
      {"projection by blocks", With({"use", "--input", Dense, "--model", P("map.xml"), "--output", P("pb"),
                                     "--blocks", "25"}, false),
       "End block", {"pbPrj.mat", "pbR.svm"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Before = Files();
    const TProgramRun R = Trelvo(C.Args);
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    const auto Out = Lines(R.Out);
    EXPECT_EQ(Count(Out, C.Line), 1 + (C.Line == "End block" ? 1 : 0)) << R.Out;
    EXPECT_EQ(Out.back(), "***All calculations finished successfully!***");
    std::vector<std::string> After = Before;
    After.insert(After.end(), C.Written.begin(), C.Written.end());
    std::sort(After.begin(), After.end());
    EXPECT_EQ(Files(), After);
  }
  // The projection by blocks holds every row, block after block.
  EXPECT_EQ(CrLfLines(P("pbR.svm")).size(), 60u);
}

TEST_F(TrelvoRunTest, ProgressGoesToStandardErrorOnly) {
  const TProgramRun R = Trelvo({"train", "--input", EngineData("runs/dense60.svm"), "--output", P("p"), "--samples",
                                "9", "--traits", "4", "--iterations", "2", "--preprocess", "none", "--progress"});
  ASSERT_EQ(R.ExitCode, 0);
  // The first phase is always shown, later ones at most twice a second; the drivers'
  // phases themselves are the engine's and tested there.
  const auto Err = Lines(R.Err);
  ASSERT_FALSE(Err.empty());
  const auto Out = Lines(R.Out);
  for (const auto& E : Err) EXPECT_EQ(std::count(Out.begin(), Out.end(), E), 0) << E;
  // Without the option, nothing.
  EXPECT_EQ(Trelvo({"train", "--input", EngineData("runs/dense60.svm"), "--output", P("q"), "--samples", "9",
                    "--traits", "4", "--iterations", "2", "--preprocess", "none"})
                .Err,
            "");
}

// A training over an earlier model on a disk that fills up halfway through the new one.
TEST_F(TrelvoRunTest, FullDiskKeepsTheEarlierModel) {
  // The preloaded disk finds a descriptor's file there.
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd here";
  const std::vector<std::string> Args = {"train", "--input", EngineData("runs/dense60.svm"), "--output", P("map"),
                                         "--samples", "9", "--traits", "4", "--iterations", "2", "--preprocess",
                                         "center"};
  ASSERT_EQ(Trelvo(Args).ExitCode, 0);
  const std::string Earlier = ReadBytes(P("map.xml"));
  ASSERT_GT(Earlier.size(), 2u);
  const char* Asan = std::getenv("ASAN_OPTIONS");
  const std::vector<std::string> FullDisk = {
      std::string("LD_PRELOAD=") + TRELVO_FULL_DISK,
      "KESTO_FULL_DISK_FOLDER=" + fs::canonical(Dir).string(),
      "KESTO_FULL_DISK_BYTES=" + std::to_string(Earlier.size() / 2),
      // The sanitizers' runtime would insist on being loaded first.
      std::string("ASAN_OPTIONS=") + (Asan ? std::string(Asan) + ":" : "") + "verify_asan_link_order=0"};
  const TProgramRun R = RunProgram(TRELVO_RUN, Args, "", FullDisk);
  EXPECT_EQ(R.ExitCode, 1);
  EXPECT_EQ(R.Err, "Unable to write file \"" + P("map.xml") + "\"\nNo space left on device\n");
  const auto Out = Lines(R.Out);
  EXPECT_EQ(Count(Out, "WARNING: File " + P("mapR.svm") + " is deleted"), 1);
  EXPECT_EQ(Count(Out, "***All calculations finished successfully!***"), 0);
  // The earlier model byte for byte, and no temporary file; the earlier results went as
  // the log says.
  EXPECT_EQ(Files(), std::vector<std::string>{"map.xml"});
  EXPECT_EQ(ReadBytes(P("map.xml")), Earlier);
}

// A training of more rows than a model holds goes block by block; its model reads back.
TEST_F(TrelvoRunTest, BlockWiseTrainingOfFortyThousandRows) {
  std::string Text;
  Text.reserve(40000 * 24);
  for (int i = 1; i <= 40000; ++i) {
    // Three descriptors on a slow spiral, every row different.
    const int A = i % 97, B = (i * 7) % 89, C = (i * 13) % 83;
    Text += std::to_string(i) + " 1:" + std::to_string(A) + " 2:" + std::to_string(B) + " 3:" + std::to_string(C) + "\n";
  }
  const std::string Big = Copy("big.svm", Text);
  const TProgramRun R = Trelvo({"train", "--input", Big, "--output", P("big"), "--blocks", "10000", "--samples",
                                "16", "--traits", "4", "--iterations", "3", "--preprocess", "standardize"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const auto Out = Lines(R.Out);
  EXPECT_EQ(Count(Out, "New block. Likelyhood of new block: "), 4);
  EXPECT_EQ(Count(Out, "End block"), 4);
  EXPECT_EQ(Out.back(), "***All calculations finished successfully!***");

  TcGTM Model;
  TGTMXML Reader;
  Reader.ReadGTMModel(Model, P("big.xml"));
  EXPECT_EQ(Model.N(), 10000);  // the last block's rows
  EXPECT_EQ(Model.D(), 3);
  EXPECT_EQ(Model.K(), 16);
  EXPECT_EQ(Model.M(), 4);
  EXPECT_EQ(Model.IStd(), 1);
  EXPECT_GT(Model.NIter(), 0);
}

}  // namespace
