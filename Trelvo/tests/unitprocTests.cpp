/*
 * Tests the unitproc layer: loading a stored GTM model into run options or into a model of either
 * family, loading training and projection rows from SVM-format files, and writing the projected
 * data coordinates. Each test works in its own temporary folder from TTempDirTest, where P(name)
 * gives a path and WriteBytes and ReadBytes move whole files. Failures are caught through
 * ErrorText, which gives the thrown text, or "<no error>" when nothing was thrown. The dense model
 * (TcGTM) goes with TMatrix rows and the multinomial one (TuGTMMN) with TSMatrix cells. Rows and
 * columns are read from 1.
 */
#include "Trelvo/unitproc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/FatalGuard.h"
#include "Platform/tests/FileFaults.h"
#include "Trelvo/UGTMMN.h"
#include "Trelvo/UcGTM.h"

namespace fs = std::filesystem;

namespace {

// Counts the values of one comma-separated output line as its commas plus one: "1.3,2,-2" gives 3,
// and an empty line gives 1.
int CountValues(const std::string& Line) {
  int N = 1;
  for (char C : Line) N += C == ',';
  return N;
}

// The worked model file, and the same sizes as a multinomial model.
const std::string ClassicModel = kWorkedClassicModel;
// Built by concatenation: the declaration, a GTM element with D=2, N=3, twelve iterations and the
// MULTINOMIAL type, a Manifold holding two comma-separated weight rows with sigma 0.5, and then
// the shared lattice text.
const std::string MultinomialModel = kXmlDecl +
                                     "<GTM D=\"2\" N=\"3\" Type=\"MULTINOMIAL\" nIter=\"12\">\r\n"
                                     "  <Manifold D=\"2\" K=\"4\" M=\"2\" sigma=\"0.50000\">0.00000,0.60000,0.30000\r\n"
                                     "0.00000,0.40000,0.70000\r\n"
                                     "</Manifold>\r\n" +
                                     kWorkedLattices;

// A model class of neither data family.
class TOtherGTM : public TGTMBase {
public:
  // Being neither a TcGTM nor a TuGTMMN, this type gives ReadGTMModel no family to read into;
  // these two overrides only make it a concrete class.
  double LogLikelyhood() override { return 0.0; }
  std::unique_ptr<TGTMBase> CreateNew() const override { return std::make_unique<TOtherGTM>(); }
};

// Each test gets a fresh folder whose name starts with this prefix.
class UnitProcTest : public TTempDirTest {
protected:
  UnitProcTest() : TTempDirTest("kesto_unitproc_") {}

  // Line i (1-based) reads "i 1:i 2:(100 + i) 3:(i mod 3)" but drops the zero pair, so
  // every row is told by its first value.
  std::string Numbered(const std::string& Name, int Lines) const {
    std::string Text;
    for (int i = 1; i <= Lines; ++i) {
      Text += std::to_string(i) + " 1:" + std::to_string(i) + " 2:" + std::to_string(100 + i);
      if (i % 3 != 0) Text += " 3:" + std::to_string(i % 3);
      Text += "\n";
    }
    // The file goes into the test folder and its full path is returned, so the caller can pass it
    // on as it stands.
    WriteBytes(P(Name), Text);
    return P(Name);
  }
};

// ---------------------------------------------------------------------------------------
// Model loading

TEST_F(UnitProcTest, OptionsLoadingReadsTheFileThenAppendsTheReport) {
  // The worked model is read into options that already name a model file and hold preprocess mode
  // 4, so the test can see which values the read replaces.
  WriteBytes(P("m.xml"), ClassicModel);
  TRGtmOptions Opt;
  Opt.SetModelFile(P("m.xml"));
  Opt.SetPreprocess(4);
  TStringList Log;
  Log.Add("earlier line");
  // The report goes into Log, which already holds one line.
  ReadGTMModel(Opt, P("m.xml"), Log);

  EXPECT_EQ(Opt.GTMType(), BISHOP);
  EXPECT_EQ(Opt.NSamples(), 4);
  EXPECT_EQ(Opt.NCenters(), 2);
  EXPECT_DOUBLE_EQ(Opt.Sigma(), 2.82);
  EXPECT_DOUBLE_EQ(Opt.Alpha(), 1.0);
  // The 4 set before the read is replaced by the mode stored in the model; the report below calls
  // that mode standardization.
  EXPECT_EQ(Opt.Preprocess(), 1);

  // The report follows what was there and shows the values just read.
  ASSERT_GT(Log.Count(), 3);
  // The earlier line stays first and a blank line separates it from the report, which the Has
  // lookup then finds in any order.
  EXPECT_EQ(Log[0], "earlier line");
  EXPECT_EQ(Log[1], "");
  auto Has = [&](const std::string& L) {
    for (const auto& S : Log.Lines())
      if (S == L) return true;
    return false;
  };
  EXPECT_TRUE(Has("Load model file: " + P("m.xml")));
  EXPECT_TRUE(Has("Classical GTM"));
  EXPECT_TRUE(Has("Width of rbf: 2.82"));
  EXPECT_TRUE(Has("Number of samples of the probability distribution: 4"));
  EXPECT_TRUE(Has("Input attributes are standardized."));
}

// A missing file throws before anything is added to the log, and the options keep their starting
// NCenters of 25.
TEST_F(UnitProcTest, OptionsLoadingOfAMissingFileFailsWithoutReport) {
  TRGtmOptions Opt;
  TStringList Log;
  // "<no error>" would mean ReadGTMModel returned without throwing.
  EXPECT_NE(ErrorText([&] { ReadGTMModel(Opt, P("none.xml"), Log); }), "<no error>");
  EXPECT_EQ(Log.Count(), 0);
  EXPECT_EQ(Opt.NCenters(), 25);
}

TEST_F(UnitProcTest, ModelLoadingByFamilySetsRestartAfterTheRead) {
  WriteBytes(P("c.xml"), ClassicModel);
  WriteBytes(P("mn.xml"), MultinomialModel);
  // Both values of Restart are tried, so each one is shown to reach the model after the rest of
  // the file is read.
  for (bool Restart : {true, false}) {
    TcGTM Dense;
    // The dense overload fills N, D, K, the iteration count, Beta, SD and W from the classic model
    // file.
    ReadGTMModel(Dense, P("c.xml"), Restart);
    EXPECT_EQ(Dense.Restart(), Restart);
    EXPECT_EQ(Dense.N(), 3);
    EXPECT_EQ(Dense.D(), 2);
    EXPECT_EQ(Dense.K(), 4);
    EXPECT_EQ(Dense.NIter(), 12);
    EXPECT_DOUBLE_EQ(Dense.Beta(), 3.21);
    EXPECT_DOUBLE_EQ(Dense.SD()[2], 0.75);
    EXPECT_DOUBLE_EQ(Dense.W()[2][2], 0.44);

    // The sparse overload reads the multinomial file into D, M, Sigma and W.
    TuGTMMN Sparse;
    ReadGTMModel(Sparse, P("mn.xml"), Restart);
    EXPECT_EQ(Sparse.Restart(), Restart);
    EXPECT_EQ(Sparse.D(), 2);
    EXPECT_EQ(Sparse.M(), 2);
    EXPECT_DOUBLE_EQ(Sparse.Sigma(), 0.5);
    EXPECT_DOUBLE_EQ(Sparse.W()[1][2], 0.3);
  }
}

TEST_F(UnitProcTest, ModelOfNeitherFamilyIsRefused) {
  WriteBytes(P("c.xml"), ClassicModel);
  TOtherGTM Other;
  // The family check throws with this exact text before anything is read: Restart stays false and
  // N and K stay 0.
  EXPECT_EQ(ErrorText([&] { ReadGTMModel(Other, P("c.xml"), true); }),
            "ERROR: requested GTM is neither sparse of full. Reading the XML is not possible.");
  EXPECT_FALSE(Other.Restart());
  EXPECT_EQ(Other.N(), 0);
  EXPECT_EQ(Other.K(), 0);
}

TEST_F(UnitProcTest, ModelLoadingFailurePassesThroughAndLeavesRestart) {
  TcGTM Dense;
  // A read that fails lets the loader's own error through, and that error names the missing file.
  const std::string Text = ErrorText([&] { ReadGTMModel(Dense, P("missing.xml"), true); });
  EXPECT_NE(Text, "<no error>");
  EXPECT_NE(Text.find("missing.xml"), std::string::npos) << Text;
  // Restart is set only after a successful read, so it stays at its starting false here.
  EXPECT_FALSE(Dense.Restart());
}

// ---------------------------------------------------------------------------------------
// Row loading

struct DenseRowCase {
  const char* Name;
  bool Train;     // the 25-line file as TrainFile
  // Rows of the training file kept for training; when this is above 0, the rest of that file can
  // become projection rows.
  int Split;
  // The projection is requested; without it, the projection file is ignored and NMax ends at 0.
  bool Proj;
  bool ProjFile;  // the 7-line file as ProjFile
  int N;          // training rows
  int NMax;       // rows to project
  int FirstProj;  // the line whose row is row 1 of ZT (0: none)
};

const DenseRowCase DenseRowCases[] = {
    {"split with projection", true, 10, true, false, 10, 15, 11},
    {"split without projection", true, 10, false, false, 10, 0, 0},
    {"split and a projection file", true, 10, true, true, 10, 7, 1},
    {"no split", true, 0, true, false, 25, 0, 0},
    {"no split, negative", true, -1, true, true, 25, 7, 1},
    {"projection file ignored without bProj", true, 0, false, true, 25, 0, 0},
    {"no training file (no attributes to keep)", false, 10, true, true, 0, 7, 0},
    {"nothing", false, 0, false, true, 0, 0, 0},
};

TEST_F(UnitProcTest, DenseRowLoadingCases) {
  const std::string Train = Numbered("train.svm", 25);
  const std::string Proj = Numbered("proj.svm", 7);
  for (const DenseRowCase& C : DenseRowCases) {
    SCOPED_TRACE(C.Name);
    TcGTM Model;
    TMatrix ZT;
    // NMax starts at -5, so every case, including those that expect 0, shows that SetGTMMols
    // writes it.
    int NMax = -5;
    // An empty string stands for a file that was not given; the last argument is the preprocessing
    // mode.
    SetGTMMols(Model, ZT, NMax, C.Train ? Train : "", C.ProjFile ? Proj : "", C.Split, C.Proj, 0);
    EXPECT_EQ(Model.N(), C.N);
    EXPECT_EQ(NMax, C.NMax);
    if (C.N > 0) {
      EXPECT_EQ(Model.D(), 3);
      // Mode 0 leaves the rows as read.
      EXPECT_DOUBLE_EQ(Model.Z()[C.N][1], C.N);
    }
    if (C.FirstProj > 0) {
      // The projection rows are consecutive file lines: with split 10, ZT[1][1] is 11 and
      // ZT[15][1] is 11 + 15 - 1 = 25.
      ASSERT_GE(Ub1(ZT), NMax);
      EXPECT_DOUBLE_EQ(ZT[1][1], C.FirstProj);
      EXPECT_DOUBLE_EQ(ZT[NMax][1], C.FirstProj + NMax - 1);
    }
  }
}

TEST_F(UnitProcTest, DenseRowLoadingKeepsAStoredMode) {
  const std::string Train = Numbered("train.svm", 5);
  struct {
    int ModelMode, RunMode, Expected;
  } const Cases[] = {{1, 3, 3}, {1, 0, 0}, {3, 0, 3}, {0, 2, 0}, {4, 1, 4}};
  // In these five pairs the run's mode replaces the model's stored mode only where the stored mode
  // is 1; stored modes of 0, 3 and 4 stay.
  for (const auto& C : Cases) {
    TcGTM Model;
    Model.SetIStd(C.ModelMode);
    TMatrix ZT;
    int NMax = 0;
    // An empty projection file name, split 0 and no projection, so only the mode handling is
    // checked.
    SetGTMMols(Model, ZT, NMax, Train, "", 0, false, C.RunMode);
    EXPECT_EQ(Model.IStd(), C.Expected) << C.ModelMode << " " << C.RunMode;
  }
}

TEST_F(UnitProcTest, DenseRowLoadingFailuresPassThrough) {
  TcGTM Model;
  TMatrix ZT;
  int NMax = 0;
  // A missing training file gives the file layer's "Unable to open" text, with the path in quotes.
  EXPECT_EQ(ErrorText([&] { SetGTMMols(Model, ZT, NMax, P("none.svm"), "", 0, false, 1); }),
            "Unable to open file \"" + P("none.svm") + "\"");
  WriteBytes(P("blank.svm"), "1 1:1 2:2\n\n3 1:3 2:4\n");
  EXPECT_EQ(ErrorText([&] { SetGTMMols(Model, ZT, NMax, P("blank.svm"), "", 0, false, 1); }),
            "List index (0) out of bounds (file \"" + P("blank.svm") + "\", line 2)");
  // The failed reads leave no rows in the model.
  EXPECT_EQ(Model.N(), 0);
  // The rows to project after a split are counted on from the training rows.
  WriteBytes(P("split.svm"), "1 1:1 2:2\n2 1:2 2:1\n3 1:3 2:4\n4 1:x\n");
  EXPECT_EQ(ErrorText([&] { SetGTMMols(Model, ZT, NMax, P("split.svm"), "", 2, true, 1); }),
            "ERROR: file \"" + P("split.svm") + "\", line 4: the value \"x\" of descriptor 1 is not a number");
  EXPECT_EQ(NMax, 0);
}

// "Use model" with the model field left empty says so, in both loadings.
TEST_F(UnitProcTest, NoModelFileChosen) {
  TRGtmOptions Opt;
  TStringList Log;
  // An empty path is refused by both overloads before any file is opened: the log gets no line and
  // the model's Restart stays false.
  EXPECT_EQ(ErrorText([&] { ReadGTMModel(Opt, "", Log); }), "ERROR: no model file was chosen.");
  EXPECT_EQ(Log.Count(), 0);
  TcGTM Model;
  EXPECT_EQ(ErrorText([&] { ReadGTMModel(Model, "", true); }), "ERROR: no model file was chosen.");
  EXPECT_FALSE(Model.Restart());
}

struct SparseRowCase {
  const char* Name;
  bool Train;
  // Same meaning as in the dense table: the training rows kept when above 0.
  int Split;
  bool Proj;
  bool ProjFile;
  int N;
  int NMax;
  int Cells;  // cells in ZT
};

// The 25-line file holds 2 or 3 cells a line (lines 3, 6, ... have 2); the 7-line file
// likewise.
const SparseRowCase SparseRowCases[] = {
    {"split with projection", true, 10, true, false, 10, 15, 15 * 3 - 5},
    {"split without projection", true, 10, false, false, 10, 0, 0},
    {"split and a projection file", true, 10, true, true, 10, 7, 7 * 3 - 2},
    {"no split", true, 0, true, false, 25, 0, 0},
    {"projection file ignored without bProj", true, -1, false, true, 25, 0, 0},
    {"no training file (every descriptor beyond D)", false, 0, true, true, 0, 0, 0},
};

TEST_F(UnitProcTest, SparseRowLoadingCases) {
  const std::string Train = Numbered("train.svm", 25);
  const std::string Proj = Numbered("proj.svm", 7);
  for (const SparseRowCase& C : SparseRowCases) {
    SCOPED_TRACE(C.Name);
    TuGTMMN Model;
    TSMatrix ZT;
    int NMax = 0;
    // The sparse overload takes no preprocessing mode.
    SetGTMMols(Model, ZT, NMax, C.Train ? Train : "", C.ProjFile ? Proj : "", C.Split, C.Proj);
    EXPECT_EQ(Model.N(), C.N);
    EXPECT_EQ(NMax, C.NMax);
    EXPECT_EQ(ZT.Count(), C.Cells);
    if (C.Cells > 0) {
      // The highest row index in ZT equals the number of projection rows, so the rows are numbered
      // 1 to NMax with none left over.
      EXPECT_EQ(ZT.IRMax(), C.NMax);
    }
  }
}

TEST_F(UnitProcTest, SparseProjectionFileReplacesRowsOfTheCaller) {
  // Rows left in ZT by an earlier read go before the projection file is read.
  const std::string Proj = Numbered("proj.svm", 4);
  TuGTMMN Model;
  Model.SetD(3);
  TSMatrix ZT;
  // Nine earlier rows, each with one cell, stand in ZT, and NMax says 9.
  for (int r = 1; r <= 9; ++r) ZT.AddElement(r, 1, 5.0);
  int NMax = 9;
  // D is set by hand because no training file is given, so the projection rows have a width to be
  // read against.
  SetGTMMols(Model, ZT, NMax, "", Proj, 0, true);
  EXPECT_EQ(NMax, 4);
  EXPECT_EQ(ZT.Count(), 4 * 3 - 1);
  EXPECT_EQ(ZT.IRMax(), 4);
}

// ---------------------------------------------------------------------------------------
// Projection and data-coordinate files

// A dense model holding two pre-processed rows and three axes, worked by hand:
// Z3D row 1 = (1 + 0 + 0.3, 0 + 2 + 0, 0.5 + 0.5 - 3), row 2 = (-0.5 + 0 + 0.4, 0, -0.25 + 0 - 4).
void HandModel(TcGTM& Model) {
  // Rows and columns of the model's matrices start at 1, so element 0 of each row below is
  // padding.
  Model.SetN(2);
  Model.SetD(3);
  TMatrix Z;
  DimMatrix(Z, 2, 3);
  Z[1] = {0, 1, 2, 3};
  Z[2] = {0, -0.5, 0, 4};
  Model.SetZ(Z);
  TMatrix PC;
  DimMatrix(PC, 3, 3);
  // PC123 has one row for each input column: Z3D[r][j] is the sum over i of Z[r][i] times
  // PC[i][j].
  PC[1] = {0, 1, 0, 0.5};
  PC[2] = {0, 0, 1, 0.25};
  PC[3] = {0, 0.1, 0, -1};
  Model.SetPC123(PC);
}

// The expected bytes: an opening line, one line for each row with its values at five decimals
// joined by commas, a closing line, and CRLF after every line.
const std::string ZBlock = MatOpening("Z") + "\r\n1.00000,2.00000,3.00000\r\n-0.50000,0.00000,4.00000\r\n" + MatClosing("Z") + "\r\n";
const std::string Z3DBlock =
    MatOpening("Z3D") + "\r\n1.30000,2.00000,-2.00000\r\n-0.10000,0.00000,-4.25000\r\n" + MatClosing("Z3D") + "\r\n";

TEST_F(UnitProcTest, DataCoordinatesAreAppendedBlockByBlock) {
  TcGTM Model;
  HandModel(Model);
  TMatrix TZ;
  const std::string Base = P("set1");
  // An earlier run's block of another width stays; the new block follows its last byte.
  WriteBytes(Base + "Z.mat", "older block");
  // The model's own two rows are written while the last flag is false: the call returns 0.0 and
  // leaves the caller's LLt as it was.
  double LLt = -7.25;
  EXPECT_EQ(ProjectData(Model, TZ, 0, LLt, true, false, Base), 0.0);
  EXPECT_EQ(LLt, -7.25);
  // Each file is opened for appending: the earlier bytes stay and the new block starts right after
  // them, with no separator added.
  EXPECT_EQ(ReadBytes(Base + "Z.mat"), "older block" + ZBlock);
  EXPECT_EQ(ReadBytes(Base + "Z3D.mat"), Z3DBlock);

  // A second call appends a second copy of each block.
  ProjectData(Model, TZ, 0, LLt, true, false, Base);
  EXPECT_EQ(ReadBytes(Base + "Z.mat"), "older block" + ZBlock + ZBlock);
  EXPECT_EQ(ReadBytes(Base + "Z3D.mat"), Z3DBlock + Z3DBlock);
}

TEST_F(UnitProcTest, DataCoordinateNamesAppendToTheBase) {
  TcGTM Model;
  HandModel(Model);
  TMatrix TZ;
  double LLt = 0;
  fs::create_directories(Dir / "out");
  // The extension-like part of the base stays.
  ProjectData(Model, TZ, 0, LLt, true, false, P("out/run.b2"));
  EXPECT_EQ(ReadBytes(P("out/run.b2Z.mat")), ZBlock);
  EXPECT_EQ(ReadBytes(P("out/run.b2Z3D.mat")), Z3DBlock);
  // The base is extended as a string, so "run.b2" keeps its ".b2" and no name is made from "run"
  // alone.
  EXPECT_FALSE(fs::exists(P("out/runZ.mat")));

  // An empty base: the current folder.
  const fs::path Saved = fs::current_path();
  // The working folder is switched for the call and then restored, so the relative names "Z.mat"
  // and "Z3D.mat" land in the test folder.
  fs::current_path(Dir);
  ProjectData(Model, TZ, 0, LLt, true, false, "");
  fs::current_path(Saved);
  EXPECT_EQ(ReadBytes(P("Z.mat")), ZBlock);
  EXPECT_EQ(ReadBytes(P("Z3D.mat")), Z3DBlock);
}

TEST_F(UnitProcTest, NoDataCoordinatesWithoutRowsOrWithoutB3D) {
  TMatrix TZ;
  double LLt = 1.5;
  TcGTM Empty;
  // A model with no rows writes no file and returns 0.0.
  EXPECT_EQ(ProjectData(Empty, TZ, 0, LLt, true, false, P("a")), 0.0);
  TcGTM Model;
  HandModel(Model);
  // With B3D false the hand model writes nothing either, and LLt keeps its 1.5.
  ProjectData(Model, TZ, 0, LLt, false, false, P("b"));
  EXPECT_EQ(LLt, 1.5);
  // Neither call created a file, even under the names "a" and "b".
  EXPECT_TRUE(fs::is_empty(Dir));
}

TEST_F(UnitProcTest, DataCoordinateFileThatCannotBeCreated) {
  TcGTM Model;
  HandModel(Model);
  TMatrix TZ;
  double LLt = 0;
  const std::string Base = P("no such folder/set");
  // The creation error joins the path to the system's reason with a newline.
  EXPECT_EQ(ErrorText([&] { ProjectData(Model, TZ, 0, LLt, true, false, Base); }),
            "Unable to create file \"" + Base + "Z.mat\"\nNo such file or directory");
}

// The disk fills while the blocks are appended, at several points: a file whose append
// fails keeps its earlier bytes, and the next run appends after them, not after a part of
// a block. "Z.mat" is complete before "Z3D.mat" is begun.
TEST_F(UnitProcTest, DataCoordinatesOnAFullDiskLoseNothing) {
  // Block sizes in bytes, which the fault points below are counted from.
  const long long Z = static_cast<long long>(ZBlock.size()), Z3D = static_cast<long long>(Z3DBlock.size());
  const struct {
    const char* Name;
    // For example, Z + 7 lets the Z block's temporary file be written in full and then stops its
    // append after 7 bytes, while 2 * Z + 1 lets the whole Z block through and stops the Z3D
    // temporary file after one byte.
    long long SpaceLeft;  // each block is written twice: to its temporary file, then appended
    bool ZWritten;
    const char* Failing;
  } Cases[] = {
      {"at once", 0, false, "Z.mat"},
      {"in the Z block's temporary file", Z / 2, false, "Z.mat"},
      {"in the Z block's append", Z + 7, false, "Z.mat"},
      {"at the Z block's last byte", 2 * Z - 1, false, "Z.mat"},
      {"in the Z3D block's temporary file", 2 * Z + 1, true, "Z3D.mat"},
      {"in the Z3D block's append", 2 * Z + Z3D + Z3D / 2, true, "Z3D.mat"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case starts from an empty folder that holds only the two earlier blocks.
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    const std::string Base = P("set1");
    WriteBytes(Base + "Z.mat", "older block\r\n");
    WriteBytes(Base + "Z3D.mat", "older 3D block\r\n");
    TcGTM Model;
    HandModel(Model);
    TMatrix TZ;
    double LLt = 0;
    // TFaultyFileLayer stands in for the file layer only while Use is in scope, and it takes
    // SpaceLeft bytes in all before reporting a full disk.
    TFaultyFileLayer Layer;
    Layer.SpaceLeft = C.SpaceLeft;
    {
      TScopedFileLayer Use(Layer);
      EXPECT_EQ(ErrorText([&] { ProjectData(Model, TZ, 0, LLt, true, false, Base); }),
                "Unable to write file \"" + Base + C.Failing + "\"\nNo space left on device");
    }
    // Once the Z3D block fails, the Z file keeps its complete new block, since that block was
    // finished before Z3D.mat was begun.
    const std::string ZBefore = "older block\r\n" + std::string(C.ZWritten ? ZBlock : "");
    // Only the two data files remain, so no temporary file is left behind.
    EXPECT_EQ(FolderBytes(Dir), (std::map<std::string, std::string>{{"set1Z.mat", ZBefore},
                                                                     {"set1Z3D.mat", "older 3D block\r\n"}}));
    // With no fault, the next run appends after the earlier bytes, which shows that no partial
    // block was left at the end of either file.
    ProjectData(Model, TZ, 0, LLt, true, false, Base);
    EXPECT_EQ(FolderBytes(Dir), (std::map<std::string, std::string>{{"set1Z.mat", ZBefore + ZBlock},
                                                                     {"set1Z3D.mat", "older 3D block\r\n" + Z3DBlock}}));
  }
}

TEST_F(UnitProcTest, DataCoordinatesRefuseArraysShorterThanTheSizes) {
  TcGTM Model;
  HandModel(Model);
  Model.SetN(3);  // Z holds two rows only
  TMatrix TZ;
  double LLt = 0;
  // N of 3 asks for a row that Z does not hold, and the call throws.
  EXPECT_NE(ErrorText([&] { ProjectData(Model, TZ, 0, LLt, true, false, P("s")); }), "<no error>");
  HandModel(Model);
  // An empty PC123 fails in the same way.
  Model.SetPC123(TMatrix());
  EXPECT_NE(ErrorText([&] { ProjectData(Model, TZ, 0, LLt, true, false, P("s")); }), "<no error>");
  // Neither refused call created a file.
  EXPECT_TRUE(fs::is_empty(Dir));
}

// A small classical map trained on the dense fixture.
void TrainSmall(TcGTM& Model) {
  TMatrix ZT;
  int NMax = 0;
  // The dense fixture is loaded with mode 1 and no split or projection.
  SetGTMMols(Model, ZT, NMax, EngineData("runs/dense60.svm"), "", 0, false, 1);
  // The model is set up, then an E step, then three rounds of M and E steps.
  Model.Init1(16, 4, -1, -1);
  Model.Expectation();
  for (int It = 0; It < 3; ++It) {
    Model.Maximization();
    Model.Expectation();
  }
}

TEST_F(UnitProcTest, DenseProjectionOfGivenRows) {
  TcGTM Model;
  TrainSmall(Model);
  TMatrix TZ;
  int NMax = 0;
  WriteBytes(P("five.svm"), "1 1:2.5 2:1.2 3:6 5:3 8:1.8\n2 1:1 2:0.2 3:2 4:1 5:2 7:1 8:0.7\n"
                            "3 1:3.3 2:2.1 3:9 4:2 5:6 6:4 7:2 8:2.4\n4 1:4 2:3.5 3:3 5:2 6:6 7:3 8:2.9\n"
                            "5 1:1.5 3:12 4:3 5:5 8:1.1\n");
  // The five rows go into TZ as projection rows, and Init then sizes the model for NMax of them.
  SetGTMMols(Model, TZ, NMax, "", P("five.svm"), 0, true, 1);
  ASSERT_EQ(NMax, 5);
  Model.Init(NMax);
  double LLt = 0;
  // Given rows with the last flag set, ProjectData returns the likelihood it also stores in LLt.
  const double Result = ProjectData(Model, TZ, NMax, LLt, true, true, P("run"));
  EXPECT_EQ(Result, LLt);
  EXPECT_NE(LLt, 0.0);
  EXPECT_EQ(Model.N(), 5);
  ASSERT_EQ(Ub1(Model.MatPrj()), 5);
  for (int i = 1; i <= 5; ++i) {
    // Each projected coordinate lies within [-1, 1].
    EXPECT_LE(std::fabs(Model.MatPrj()[i][1]), 1.0);
    EXPECT_LE(std::fabs(Model.MatPrj()[i][2]), 1.0);
  }
  const auto Z = CrLfLines(P("runZ.mat"));
  const auto Z3D = CrLfLines(P("runZ3D.mat"));
  // Seven lines: the opening line, five rows and the closing line.
  ASSERT_EQ(Z.size(), 7u);
  ASSERT_EQ(Z3D.size(), 7u);
  EXPECT_EQ(Z.front(), MatOpening("Z"));
  EXPECT_EQ(Z.back(), MatClosing("Z"));
  EXPECT_EQ(Z3D.front(), MatOpening("Z3D"));
  for (int i = 1; i <= 5; ++i) {
    // A Z line holds one value for each of the 8 descriptors and a Z3D line holds 3, whatever
    // cells the row left out.
    EXPECT_EQ(CountValues(Z[i]), 8);
    EXPECT_EQ(CountValues(Z3D[i]), 3);
  }
}

TEST_F(UnitProcTest, DenseProjectionOfTheModelsOwnRowsWritesNothing) {
  TcGTM Model;
  TrainSmall(Model);
  TMatrix TZ;
  double LLt = 0;
  // With no rows given and the last flag set, the model's own 60 rows are projected.
  const double Result = ProjectData(Model, TZ, 0, LLt, true, true, P("run"));
  EXPECT_EQ(Result, LLt);
  EXPECT_LT(LLt, 0.0);
  // One projection row for each of the 60 training rows, and no file is written, even though B3D
  // is set.
  EXPECT_EQ(Ub1(Model.MatPrj()), 60);
  EXPECT_TRUE(fs::is_empty(Dir));
}

TEST_F(UnitProcTest, SparseProjection) {
  WriteBytes(P("mn.xml"), MultinomialModel);
  WriteBytes(P("rows.svm"), "1 1:2 2:1\n2 2:3\n3 1:1\n");
  struct {
    bool Proj;
    bool Rows;
    int N;       // model rows after the call
    int PrjRows; // Ub1 of MatPrj (-1: not computed)
  } const Cases[] = {{false, true, 3, -1}, {true, true, 3, 3}, {true, false, 5, 5}};
  // Without Proj the rows are read but MatPrj is not computed, which Ub1 reports as -1; without a
  // rows file, the model's own 5 rows are projected after Init(5).
  for (const auto& C : Cases) {
    TuGTMMN Model;
    ReadGTMModel(Model, P("mn.xml"), true);
    TSMatrix TZ;
    int NMax = 0;
    SetGTMMols(Model, TZ, NMax, "", C.Rows ? P("rows.svm") : "", 0, true);
    Model.Init(C.Rows ? NMax : 5);
    // For the own-row case the model gets responsibilities of its own first.
    if (!C.Rows) {
      // All of each row's responsibility is put on node 2, so every projection must be exactly
      // that node's lattice point.
      for (int k = 1; k <= 4; ++k)
        for (int i = 1; i <= 5; ++i) Model.R()[k][i] = k == 2 ? 1.0 : 0.0;
    }
    // The sparse overload returns 0.0 in each case.
    EXPECT_EQ(ProjectData(Model, TZ, NMax, C.Proj), 0.0);
    EXPECT_EQ(Model.N(), C.N);
    EXPECT_EQ(Ub1(Model.MatPrj()), C.PrjRows);
    if (!C.Rows) {
      // Node 2 of the four-point lattice: (-0.33333, -1).
      EXPECT_NEAR(Model.MatPrj()[3][1], -1.0 / 3.0, 1e-12);
      EXPECT_DOUBLE_EQ(Model.MatPrj()[3][2], -1.0);
    }
  }
  // The sparse projection writes no data-coordinate file.
  EXPECT_FALSE(fs::exists(P("Z.mat")));
}

}  // namespace
