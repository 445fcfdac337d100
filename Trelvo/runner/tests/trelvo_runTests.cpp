// trelvo-run as a user runs it: its help, its refusals and exit codes, every driver, and a
// block-wise training of a file larger than a model holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/Random.h"
#include "Platform/tests/FileFaults.h"
#include "Trelvo/URunRequest.h"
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
  // The classical map "map" of the dense rows, which the projections of a test use.
  void TrainMap(const std::string& Dense) {
    ASSERT_EQ(Trelvo({"train", "--input", Dense, "--output", P("map"), "--samples", "16", "--traits", "4",
                      "--iterations", "3", "--preprocess", "standardize"})
                  .ExitCode,
              0);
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
  // Every number option's text is refused with the option's name and what is wrong with it.
  struct TNumberCase {
    std::vector<std::string> Args;
    std::string Why;  // the line after "ERROR: invalid input."
  };
  const std::vector<std::string> Train = {"train", "--input", "x.svm", "--preprocess", "none"};
  const auto With = [](std::vector<std::string> Args, const std::string& Option, const std::string& Text) {
    Args.insert(Args.end(), {Option, Text});
    return Args;
  };
  const TNumberCase Numbers[] = {
      {With(Train, "--samples", "many"), "The option --samples holds \"many\", which is not a whole number."},
      {With(Train, "--traits", "2.5"), "The option --traits holds \"2.5\", which is not a whole number."},
      {With(Train, "--width", "1,5"),
       "The option --width holds \"1,5\", which is not a number: the decimal separator is \".\"."},
      {With(Train, "--alpha", "1e400"), "The option --alpha holds \"1e400\", which is beyond the range of a number."},
      {With(Train, "--iterations", "2147483648"),
       "The option --iterations holds \"2147483648\", which is beyond the whole numbers -2147483648 to 2147483647."},
      {With(Train, "--convergence", "small"), "The option --convergence holds \"small\", which is not a number."},
      {With(Train, "--blocks", ""), "The option --blocks is empty."},
      {With(Train, "--split-input", "half"), "The option --split-input holds \"half\", which is not a whole number."},
      {{"use", "--input", "x.svm", "--model", "m.xml", "--blocks", "1e4"},
       "The option --blocks holds \"1e4\", which is not a whole number."},
  };
  for (const auto& C : Numbers) {
    SCOPED_TRACE(C.Why);
    const TProgramRun R = Trelvo(C.Args);
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "ERROR: invalid input.\n" + C.Why + "\n");
  }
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
  TrainMap(Dense);
  if (HasFatalFailure()) return;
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
  if (!PreloadReachesPrograms()) GTEST_SKIP() << "the program runs under an emulator: nothing preloads into it";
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

// Every entry of Dir with its bytes ("<folder>" for a folder), temporary files included.
std::map<std::string, std::string> Listing(const fs::path& Dir) {
  std::map<std::string, std::string> L;
  for (const auto& E : fs::directory_iterator(Dir))
    L[E.path().filename().string()] = E.is_directory() ? "<folder>" : ReadBytes(E.path().string());
  return L;
}

// The environment of a disk that takes Bytes more in Folder (preloaded into the program).
std::vector<std::string> FullDisk(const fs::path& Folder, long long Bytes) {
  const char* Asan = std::getenv("ASAN_OPTIONS");
  return {std::string("LD_PRELOAD=") + TRELVO_FULL_DISK, "KESTO_FULL_DISK_FOLDER=" + fs::canonical(Folder).string(),
          "KESTO_FULL_DISK_BYTES=" + std::to_string(Bytes),
          // The sanitizers' runtime would insist on being loaded first.
          std::string("ASAN_OPTIONS=") + (Asan ? std::string(Asan) + ":" : "") + "verify_asan_link_order=0"};
}

// A model file of no known type.
const std::string kUnknownTypeModel = SparseModelOfType("OTHER");

std::string Repeat(const std::string& Line, int Times) {
  std::string S;
  for (int i = 0; i < Times; ++i) S += Line;
  return S;
}

// A request that fails ends with exit code 1 and its message on standard error; the earlier
// model and data-coordinate files stay byte for byte, no temporary file is left, and the
// earlier results are gone only when the driver had begun, as its log says.
TEST_F(TrelvoRunTest, FailuresLeaveTheEarlierFiles) {
  fs::create_directories(Dir / "in");
  fs::create_directories(Dir / "out");
  const std::string Rows = EngineData("runs/dense60.svm");
  const std::string Base = P("out/run");
  const std::string Empty = Copy("in/empty.svm", "");
  const std::string Tall = Copy("in/rows.svm", Repeat("1 1:1 2:3\n", 32768));
  const std::string Wide = Copy("in/wide.svm", "1 1:1 32768:2\n2 1:2\n");
  const std::string Zero = Copy("in/zero.xml", kZeroSizeModel);
  const std::string Unknown = Copy("in/unknown.xml", kUnknownTypeModel);
  // A classical model to use, and the blocks its projection appends to the data-coordinate
  // files: the full disks below fill up within them.
  const std::vector<std::string> Training = {"train", "--input", Rows, "--samples", "9", "--traits", "4",
                                             "--iterations", "2", "--preprocess", "center"};
  const auto Train = [&](const std::string& Out) {
    std::vector<std::string> A = Training;
    A.insert(A.end(), {"--output", Out});
    return A;
  };
  ASSERT_EQ(Trelvo(Train(P("in/map"))).ExitCode, 0);
  const std::string Model = P("in/map.xml");
  const auto Use = [&](const std::string& Out) {
    return std::vector<std::string>{"use", "--input", Rows, "--model", Model, "--output", Out, "--save-full"};
  };
  ASSERT_EQ(Trelvo(Use(P("in/ref"))).ExitCode, 0);
  const long long Z = static_cast<long long>(ReadBytes(P("in/refZ.mat")).size());
  const long long Z3D = static_cast<long long>(ReadBytes(P("in/refZ3D.mat")).size());
  ASSERT_GT(Z, 1);
  ASSERT_GT(Z3D, 1);

  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Err;           // all of standard error
    bool CleanupRan;           // the driver removed the earlier results before it failed
    long long SpaceLeft = -1;  // bytes the disk takes; -1: no limit
    bool ReadOnly = false;     // the output folder takes no new file
  };
  const std::string NoSpace = "\nNo space left on device\n";
  const TCase Cases[] = {
      {"missing output folder", Train(P("out/missing/run")),
       "Unable to create file \"" + P("out/missing/run") + ".xml\"\nNo such file or directory\n", false},
      {"read-only output folder", Train(Base), "Unable to create file \"" + Base + ".xml\"\n", false, -1, true},
      {"read-only output folder of a projection", Use(Base), "Unable to create file \"" + Base + "R.svm\"\n", false,
       -1, true},
      {"full disk at the first byte of the Z block", Use(Base), "Unable to write file \"" + Base + "Z.mat\"" + NoSpace,
       true, 0},
      // Both blocks go to temporary files first, then both are appended; the Z block is cut
      // off again when the Z3D block fails, so that the two files stay paired.
      {"full disk halfway through the append of the Z3D block", Use(Base),
       "Unable to write file \"" + Base + "Z3D.mat\"" + NoSpace, true, 2 * Z + Z3D + Z3D / 2},
      {"empty training file", {"train", "--input", Empty, "--output", Base, "--preprocess", "none"},
       "ERROR TGTMFull.DimMean: input space dimension D not set.\n", true},
      {"more than 32 767 rows", {"train", "--input", Tall, "--output", Base, "--preprocess", "none"},
       "ERROR: dataset size (32768) over the maximum allowed (32767)\n", true},
      {"more than 32 767 descriptors", {"train", "--input", Wide, "--output", Base, "--preprocess", "none"},
       "ERROR: number of attributes (32768) over the maximum allowed (32767)\n", true},
      {"model file with a zero size", {"use", "--input", Rows, "--model", Zero, "--output", Base},
       "ERROR TGTMFull.DimMean: input space dimension D not set.\n", true},
      {"unknown model type", {"use", "--input", Rows, "--model", Unknown, "--output", Base},
       "ERROR: GTM type not recognized\nThe model file \"" + Unknown +
           "\" is neither a classical nor a multinomial model.\n",
       false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Copy("out/run.xml", "an earlier model\r\n");
    Copy("out/runR.svm", "earlier responsibilities\r\n");
    Copy("out/runZ.mat", "earlier Z block\r\n");
    Copy("out/runZ3D.mat", "earlier Z3D block\r\n");
    if (C.SpaceLeft >= 0 && !PreloadReachesPrograms()) {
      std::printf("row skipped: the program runs under an emulator, nothing preloads into it\n");
      continue;
    }
    const auto Before = Listing(Dir / "out");
    std::optional<TReadOnlyFolder> Locked;
    std::string Err = C.Err;
    if (C.ReadOnly) {
      Locked.emplace(P("out"));
      if (!Locked->WhyNot().empty()) {
        std::printf("row skipped: cannot make a read-only folder here: %s\n", Locked->WhyNot().c_str());
        continue;
      }
      Err = Replace(Err, "\"\n", "\"\n" + Locked->Reason() + "\n");
    }
    const TProgramRun R =
        RunProgram(TRELVO_RUN, C.Args, "", C.SpaceLeft >= 0 ? FullDisk(Dir / "out", C.SpaceLeft) : std::vector<std::string>{});
    Locked.reset();
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Err, Err);
    const auto Out = Lines(R.Out);
    EXPECT_EQ(Count(Out, "***All calculations finished successfully!***"), 0);
    EXPECT_EQ(Count(Out, "WARNING: File " + Base + "R.svm is deleted"), C.CleanupRan ? 1 : 0) << R.Out;
    // Nothing logged at all when the folder is refused.
    if (!C.CleanupRan && C.Err.rfind("Unable to create file", 0) == 0) {
      EXPECT_EQ(R.Out, "");
    }
    auto After = Before;
    if (C.CleanupRan) After.erase("runR.svm");
    EXPECT_EQ(Listing(Dir / "out"), After);
  }
}

// The block-wise, incremental, split-input and "R.mat" runs through trelvo-run and the same
// requests made through the run layer in this process: the same files byte for byte and the
// same standard output (the log, and the engine's own lines among it).
TEST_F(TrelvoRunTest, DriversWriteWhatTheRunLayerWrites) {
  const std::string Dense = EngineData("runs/dense60.svm");
  const std::string Counts = EngineData("runs/counts60.svm");
  fs::create_directories(Dir / "cli");
  fs::create_directories(Dir / "layer");
  TrainMap(Dense);
  if (HasFatalFailure()) return;
  struct TCase {
    const char* Name;
    TRunForm Form;                  // OutputFile: the name in the folder
    std::vector<std::string> Args;  // without --output
  };
  const auto Small = [](TRunForm F) {
    F.NSamples = "9";
    F.NCenters = "4";
    F.NIter = "2";
    return F;
  };
  const auto Form = [](const std::string& Svm, const std::string& Out) {
    TRunForm F;
    F.SVMFile = Svm;
    F.OutputFile = Out;
    return F;
  };
  const std::vector<std::string> SmallArgs = {"--samples", "9", "--traits", "4", "--iterations", "2"};
  const auto With = [&](std::vector<std::string> Args) {
    Args.insert(Args.end(), SmallArgs.begin(), SmallArgs.end());
    return Args;
  };
  std::vector<TCase> Cases;
  {
    TRunForm F = Small(Form(Dense, "cb"));
    F.NBlocks = "25";
    F.Preprocess = 0;
    Cases.push_back({"classical blocks", F, With({"train", "--input", Dense, "--blocks", "25", "--preprocess", "none"})});
  }
  {
    TRunForm F = Small(Form(Dense, "inc"));
    F.GTMType = INCREMENTAL;
    F.NBlocks = "25";
    F.Preprocess = 4;
    Cases.push_back({"incremental", F,
                     With({"train", "--type", "incremental", "--input", Dense, "--blocks", "25", "--preprocess",
                           "normalize-center"})});
  }
  {
    TRunForm F = Small(Form(Counts, "mnb"));
    F.GTMType = MULTINOMIAL;
    F.NBlocks = "25";
    Cases.push_back({"multinomial blocks", F, With({"train", "--type", "multinomial", "--input", Counts, "--blocks", "25"})});
  }
  {
    TRunForm F = Small(Form(Dense, "split"));
    F.SplitFile = "40";
    F.Preprocess = 2;
    F.SaveInfo = true;
    Cases.push_back({"split input", F,
                     With({"train", "--input", Dense, "--split-input", "40", "--preprocess", "center", "--save-full"})});
  }
  {
    TRunForm F = Small(Form(Counts, "mnr"));
    F.GTMType = MULTINOMIAL;
    F.RMat = true;
    Cases.push_back({"multinomial with R.mat", F, With({"train", "--type", "multinomial", "--input", Counts, "--r-mat"})});
  }
  {
    TRunForm F = Small(Form(Dense, "cr"));
    F.Preprocess = 3;
    F.RMat = true;
    F.ProjectInput = true;
    Cases.push_back({"classical with R.mat", F,
                     With({"train", "--input", Dense, "--preprocess", "normalize", "--r-mat", "--project-input"})});
  }
  {
    TRunForm F = Form(Dense, "pb");
    F.Use = true;
    F.ModelFile = P("map.xml");
    F.NBlocks = "25";
    F.SaveInfo = true;
    Cases.push_back(
        {"projection by blocks", F, {"use", "--input", Dense, "--model", P("map.xml"), "--blocks", "25", "--save-full"}});
  }
  const std::string Cli = P("cli"), Layer = P("layer");
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Args = C.Args;
    Args.insert(Args.end(), {"--output", Cli + "/" + C.Form.OutputFile});
    const TProgramRun Run = Trelvo(Args);
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    EXPECT_EQ(Run.Err, "");

    // The same request in this process, its log written line by line to standard output as
    // trelvo-run writes it, with standard output caught in a file.
    TRunForm F = C.Form;
    F.OutputFile = Layer + "/" + F.OutputFile;
    const TFormOptions R = FormToOptions(F, WindowFieldNames());
    ASSERT_EQ(R.Refusal, "");
    const std::string Caught = P("stdout.txt");
    std::fflush(stdout);
    const int Saved = ::dup(1);
    std::FILE* To = std::fopen(Caught.c_str(), "wb");
    ASSERT_TRUE(Saved >= 0 && To);
    ::dup2(::fileno(To), 1);
    std::string Error;
    {
      TStringList SLog;
      int Written = 0;
      SLog.SetOnChange([&Written](const TStringList& L) {
        for (; Written < L.Count(); ++Written) {
          std::fwrite(L[Written].data(), 1, L[Written].size(), stdout);
          std::fputc('\n', stdout);
          std::fflush(stdout);
        }
      });
      // Each program run starts the generator afresh.
      RandomSeed(0);
      Error = ErrorText([&] { RunRequest(R.Options, SLog); });
    }
    std::fflush(stdout);
    ::dup2(Saved, 1);
    ::close(Saved);
    std::fclose(To);
    EXPECT_EQ(Error, "<no error>");
    const std::string LayerOut = ReadBytes(Caught);
    fs::remove(Caught);

    // Paths differ only in the folder.
    std::string RunOut = Run.Out;
    for (size_t At = RunOut.find(Cli); At != std::string::npos; At = RunOut.find(Cli, At + Layer.size()))
      RunOut.replace(At, Cli.size(), Layer);
    EXPECT_EQ(RunOut, LayerOut);
    EXPECT_NE(LayerOut.find("***All calculations finished successfully!***\n"), std::string::npos);
  }
  const auto Written = Listing(Dir / "cli");
  EXPECT_EQ(Written, Listing(Dir / "layer"));
  // Every driver's files are there, not merely none on either side.
  for (const char* Name : {"cb.xml", "inc.xml", "mnb.xml", "split.xml", "splitZ3D.mat", "splitPrj.mat", "mnr.xml",
                           "mnrR.mat", "cr.xml", "crR.mat", "crPrj.mat", "pbR.svm", "pbPrj.mat", "pbZ3D.mat",
                           "pbWPhi3D.mat"}) {
    EXPECT_EQ(Written.count(Name), 1u) << Name;
  }
}

}  // namespace
