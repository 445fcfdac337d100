/*
 * Tests the GTM run drivers (classical, multinomial, classical blocks, incremental, multinomial
 * blocks) through what they leave behind: log lines, files written in a temporary directory, and
 * the calls to the message and progress hooks. Small parsers take the output apart. ParseIterLine
 * splits an iteration line into a TIterLine, and CheckLoop checks a whole EM loop of such lines.
 * ElementRows and RootAttr read the XML model file, CheckMat checks titled MAT blocks, and
 * CheckRSvm checks responsibility lines. The DriverTest fixture records the log's length each time
 * messages are processed, so tests can tell which lines were followed by message processing.
 * UseModel prepares the options of a projection run from an existing model file.
 */
#include "Trelvo/UGTMDrivers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/FatalGuard.h"
#include "Platform/PendingMessages.h"
#include "Platform/Progress.h"
#include "Trelvo/unitproc.h"

namespace fs = std::filesystem;

namespace {

// Path of a named run fixture, under "runs/" in the engine data.
std::string Fixture(const std::string& Name) { return EngineData("runs/" + Name); }

// The first Count lines of a fixture (LF), with an empty line put in place of line
// BlankAt when BlankAt > 0.
std::string FirstLines(const std::string& Src, int Count, int BlankAt = 0) {
  std::ifstream F(Src);
  std::string Line, Text;
  // Reading stops early at the end of the file, so a short file yields fewer than Count lines.
  for (int i = 1; i <= Count && std::getline(F, Line); ++i) Text += (i == BlankAt ? std::string() : Line) + "\n";
  return Text;
}

// Empty fields are kept: "a,,b" gives three parts and "" gives one, so the part count is always
// the separator count plus one.
std::vector<std::string> Split(const std::string& S, char C) {
  std::vector<std::string> Parts;
  std::string Cur;
  for (char Ch : S) {
    if (Ch == C) {
      Parts.push_back(Cur);
      Cur.clear();
    } else {
      Cur += Ch;
    }
  }
  Parts.push_back(Cur);
  return Parts;
}

// Moves P past a run of ASCII digits and reports whether at least one was read; P is left on the
// first non-digit.
bool Digits(const std::string& S, size_t& P) {
  const size_t From = P;
  while (P < S.size() && S[P] >= '0' && S[P] <= '9') ++P;
  return P > From;
}

// The fixed number text: an optional "-", digits, "." and exactly five digits.
bool IsFixed(const std::string& S) {
  // For "-12.34567": P starts at 1 and stops at 3 on the '.'. Then Point = 3, the digits end at 9,
  // and 9 - 3 = 6 passes. "1.5" fails because only one digit follows the point.
  size_t P = S.rfind('-', 0) == 0 ? 1 : 0;
  if (!Digits(S, P) || P >= S.size() || S[P] != '.') return false;
  const size_t Point = P++;
  return Digits(S, P) && P == S.size() && P - Point == 6;
}

// The general number text: an optional "-", digits, optional fraction and exponent.
bool IsGeneral(const std::string& S) {
  size_t P = S.rfind('-', 0) == 0 ? 1 : 0;
  if (!Digits(S, P)) return false;
  // A point must be followed by digits, so "1." is refused. Only an uppercase E with an optional
  // '-' is accepted, so "1e5" and "1E+5" are refused.
  if (P < S.size() && S[P] == '.' && !Digits(S, ++P)) return false;
  if (P < S.size() && S[P] == 'E') {
    ++P;
    if (P < S.size() && S[P] == '-') ++P;
    if (!Digits(S, P)) return false;
  }
  return P == S.size();
}

// S is Prefix, a number text of the given kind, and Suffix.
bool HasNumber(const std::string& S, const std::string& Prefix, bool (*Kind)(const std::string&),
               const std::string& Suffix = "") {
  // The size check keeps the middle length from going negative. For example, "Iter.: 1
  // LLmap=-3.00000 " matches the prefix "Iter.: 1 LLmap=" with IsFixed and the suffix " ".
  if (S.size() < Prefix.size() + Suffix.size() || S.rfind(Prefix, 0) != 0 ||
      S.compare(S.size() - Suffix.size(), Suffix.size(), Suffix) != 0)
    return false;
  return Kind(S.substr(Prefix.size(), S.size() - Prefix.size() - Suffix.size()));
}

// One iteration line taken apart.
struct TIterLine {
  long long Iter = 0;
  double LL = 0;
  // False on pass 1, whose line has no change part.
  bool HasChange = false;
  // DLL is the change in log-likelihood and PDLL its size as a percentage of the previous value.
  // DW is the weight measure and PDW is DW as a percentage over D × M weights (see CheckLoop).
  double DLL = 0, PDLL = 0, DW = 0, PDW = 0;
};

// Reads Lit at P, then (when Number) a fixed number text up to the next blank or the end.
bool Piece(const std::string& S, size_t& P, const std::string& Lit, double* Number, bool Signed = true) {
  // With a null Number, only the literal is matched.
  if (S.compare(P, Lit.size(), Lit) != 0) return false;
  P += Lit.size();
  if (!Number) return true;
  // find returns npos when no blank follows; min clamps that to the end of the string.
  const size_t End = std::min(S.find(' ', P), S.size());
  const std::string T = S.substr(P, End - P);
  // Signed = false refuses a leading '-' for the pieces that are always non-negative.
  if (!IsFixed(T) || (!Signed && T[0] == '-')) return false;
  *Number = std::stod(T);
  P = End;
  return true;
}

bool ParseIterLine(const std::string& S, TIterLine& L) {
  size_t P = 0;
  // The line format is "Iter.: <n> LLmap=<fixed> ", optionally followed by "DLLmap=<fixed>
  // %DLLmap=<fixed> DW=<fixed> %DW=<fixed>". The last three numbers are unsigned and nothing may
  // follow them.
  if (!Piece(S, P, "Iter.: ", nullptr)) return false;
  const size_t From = P;
  if (!Digits(S, P)) return false;
  L.Iter = std::stoll(S.substr(From, P - From));
  // The blank after LLmap is required even on pass 1, so the first pass's line ends with a blank.
  if (!Piece(S, P, " LLmap=", &L.LL) || !Piece(S, P, " ", nullptr)) return false;
  // Any text after that blank must be the complete change part.
  L.HasChange = P < S.size();
  if (!L.HasChange) return true;
  return Piece(S, P, "DLLmap=", &L.DLL) && Piece(S, P, " %DLLmap=", &L.PDLL, false) &&
         Piece(S, P, " DW=", &L.DW, false) && Piece(S, P, " %DW=", &L.PDW, false) && P == S.size();
}

// The measure that ends a loop: the log-likelihood change DLL, or the weight percentage PDW / 100.
enum class EStop { LogLikelihood, Weights };

// The lines of one EM loop: passes numbered from 1, the change part from pass 2 on with
// its pieces consistent with each other, and the loop ended by the pass cap or by the
// first pass that met the convergence test (tolerances cover the five-decimal texts).
void CheckLoop(const std::vector<std::string>& Lines, int D, int M, int NIter, double Conv, EStop Stop) {
  ASSERT_FALSE(Lines.empty());
  std::vector<TIterLine> P(Lines.size());
  for (size_t i = 0; i < Lines.size(); ++i) ASSERT_TRUE(ParseIterLine(Lines[i], P[i])) << "[" << Lines[i] << "]";
  // D × M is the number of weights that PDW is taken over.
  const double DM = static_cast<double>(D) * M;
  for (size_t i = 0; i < P.size(); ++i) {
    SCOPED_TRACE(Lines[i]);
    EXPECT_EQ(P[i].Iter, static_cast<long long>(i + 1));
    EXPECT_EQ(P[i].HasChange, i > 0);
    if (i == 0) continue;
    const double LL0 = P[i - 1].LL;
    // DLL must be the difference of the two printed log-likelihoods, within the rounding of three
    // five-decimal texts.
    EXPECT_NEAR(P[i].DLL, P[i].LL - LL0, 2e-5);
    // Both texts are rounded at the fifth decimal.
    const double Rel = 1e-5 / std::fabs(LL0) + std::fabs(P[i].DLL) * 1e-5 / (LL0 * LL0);
    EXPECT_NEAR(P[i].PDLL, std::fabs(P[i].DLL * 100.0 / LL0), 1e-5 + 100.0 * Rel);
    // Rounding DW by 1e-5 shifts DW / DM · 100 by 1e-3 / DM; the extra 1e-5 covers PDW's own
    // rounding.
    EXPECT_NEAR(P[i].PDW, P[i].DW / DM * 100.0, 1e-5 + 1e-3 / DM);
    const double Measure = Stop == EStop::LogLikelihood ? P[i].DLL : P[i].PDW / 100.0;
    const double Tol = Stop == EStop::LogLikelihood ? 1e-5 : 1e-7;
    // A pass meets the test when its measure is below Conv. So every pass except the last must be
    // at or above Conv, within the rounding tolerance.
    if (i + 1 < P.size()) {
      EXPECT_GE(Measure, Conv - Tol) << "a pass that met the test did not end the loop";
    }
  }
  const size_t Passes = P.size();
  // The cap is max(1, NIter): NIter 0 or below still runs one pass.
  EXPECT_LE(Passes, static_cast<size_t>(std::max(1, NIter)));
  if (Passes < static_cast<size_t>(std::max(1, NIter))) {
    // A loop that ends before the cap needs at least two passes, because pass 1 has no change to
    // test.
    ASSERT_GE(Passes, 2u);
    const double Measure = Stop == EStop::LogLikelihood ? P.back().DLL : P.back().PDW / 100.0;
    EXPECT_LT(Measure, Conv + (Stop == EStop::LogLikelihood ? 1e-5 : 1e-7));
  }
}

// The rows of an element of a model file, values split at ",".
std::vector<std::vector<double>> ElementRows(const std::vector<std::string>& Xml, const std::string& Name) {
  std::vector<std::vector<double>> Rows;
  bool In = false;
  for (const std::string& L : Xml) {
    std::string Row;
    // An element starts on a line indented by two blanks, with its first row after the '>'. Every
    // following line is one row until a line that is exactly the closing tag.
    if (!In && L.rfind("  <" + Name, 0) == 0) {
      In = true;
      Row = L.substr(L.find('>') + 1);
    } else if (In && L == "</" + Name + ">") {
      break;
    } else if (In) {
      Row = L;
    } else {
      continue;
    }
    std::vector<double> V;
    // Values are split at ',' and read with stod; any text stod cannot read ends the test with an
    // exception.
    for (const std::string& T : Split(Row, ',')) V.push_back(std::stod(T));
    Rows.push_back(V);
  }
  return Rows;
}

std::string RootAttr(const std::vector<std::string>& Xml, const std::string& Name) {
  // The attributes are read from the second line of the file, which is taken to be the root
  // element.
  const std::string& Root = Xml.at(1);
  const size_t P = Root.find(" " + Name + "=\"");
  if (P == std::string::npos) return "<none>";
  // The skipped three characters are the blank, the '=' and the opening quote; for " N=\"60\"", B
  // points at the 6.
  const size_t B = P + Name.size() + 3;
  return Root.substr(B, Root.find('"', B) - B);
}

// Every data line of a MAT file holds Width values between the titled lines of its blocks.
void CheckMat(const std::string& Path, const std::string& Title, const std::vector<int>& BlockRows, int Width) {
  SCOPED_TRACE(Path);
  const auto Lines = CrLfLines(Path);
  size_t Expected = 0;
  // Each block has R data lines plus an opening and a closing title line, so blocks {4, 4, 2}
  // expect 16 lines.
  for (int R : BlockRows) Expected += R + 2;
  ASSERT_EQ(Lines.size(), Expected);
  size_t P = 0;
  for (int R : BlockRows) {
    EXPECT_EQ(Lines[P++], "*.*.*.*.*/ " + Title + " \\*.*.*.*.*");
    for (int i = 0; i < R; ++i, ++P) {
      ASSERT_EQ(static_cast<int>(Split(Lines[P], ',').size()), Width) << "line " << P;
      // The first value of each data line must be a fixed five-decimal text.
      ASSERT_TRUE(IsFixed(Split(Lines[P], ',')[0])) << Lines[P];
    }
    EXPECT_EQ(Lines[P++], ".*.*.*.*.\\ " + Title + " /.*.*.*.*.");
  }
}

// Responsibility lines: a label, pairs with ascending nodes, the pair of node K last.
void CheckRSvm(const std::string& Path, int Rows, int K, bool Classic) {
  SCOPED_TRACE(Path);
  const auto Lines = CrLfLines(Path);
  ASSERT_EQ(static_cast<int>(Lines.size()), Rows);
  for (const std::string& L : Lines) {
    const auto T = Split(L, ' ');
    // At least the label and one node:value pair.
    ASSERT_GE(T.size(), 2u) << L;
    if (Classic)
      EXPECT_TRUE(IsGeneral(T[0])) << L;
    else
      EXPECT_EQ(T[0], "?");
    int Last = 0;
    for (size_t i = 1; i < T.size(); ++i) {
      // The node number is the text before ':' in each pair.
      const int Node = std::stoi(T[i].substr(0, T[i].find(':')));
      EXPECT_GT(Node, Last) << L;
      Last = Node;
    }
    // Nodes rise strictly and end at K, so node K is present on every line.
    EXPECT_EQ(Last, K) << L;
  }
}

class DriverTest : public TTempDirTest {
protected:
  DriverTest() : TTempDirTest("kesto_drivers_") {}
  void SetUp() override {
    TTempDirTest::SetUp();
    // Each time messages are processed, the hook records how many log lines exist at that moment.
    // MessageCounts therefore shows after which line each processing happened.
    SetProcessMessagesHook([this] { MessageCounts.push_back(Log.Count()); });
  }
  void TearDown() override {
    // The hook is removed before the fixture is torn down, so no later processing calls into a
    // test that no longer exists.
    SetProcessMessagesHook(nullptr);
    TTempDirTest::TearDown();
  }
  // The log lines from position From on.
  std::vector<std::string> LinesFrom(int From) const {
    // From is a log index; for example, LinesFrom(6) skips the reminder block, the row count and
    // the first LLt line.
    return std::vector<std::string>(Log.Lines().begin() + From, Log.Lines().end());
  }
  // Options of a classical training on File under Base.
  TRGtmOptions ClassicTraining(const std::string& File, const std::string& Base, int K, int M, int NIter,
                               double Conv = 0.001) const {
    TRGtmOptions O;
    O.SetInputFile(File);
    O.SetOutputFile(Base);
    O.SetNSamples(K);
    O.SetNCenters(M);
    O.SetNIter(NIter);
    O.SetConvCriteria(Conv);
    // Everything not set here keeps its default.
    O.SetPreprocess(1);
    return O;
  }
  // Options of a multinomial training on File under Base (the other settings default).
  TRGtmOptions MultinomialTraining(const std::string& File, const std::string& Base, int K, int M) const {
    TRGtmOptions O;
    O.SetGTMType(MULTINOMIAL);
    O.SetInputFile(File);
    O.SetOutputFile(Base);
    O.SetNSamples(K);
    O.SetNCenters(M);
    return O;
  }
  // The options of a Use run as the run request builds them: the model file's settings
  // read into them, with their report.
  TRGtmOptions UseModel(const std::string& Model, const std::string& ProjFile, const std::string& Base, bool P3D) {
    TRGtmOptions O;
    O.SetModelFile(Model);
    O.SetProjFile(ProjFile);
    O.SetDoProjection(true);
    O.SetOutputFile(Base);
    O.SetP3D(P3D);
    // ReadGTMModel writes its report into Log, so callers note Log.Count() before running a driver
    // to separate the report from the run's own lines.
    ReadGTMModel(O, Model, Log);
    return O;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> Names;
    for (const auto& E : fs::directory_iterator(Dir)) Names.push_back(E.path().filename().string());
    // Directory order is unspecified, so the names are sorted before comparison.
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  TStringList Log;
  std::vector<int> MessageCounts;  // the log's length at every message processing
};

// The line of 44 stars that closes the reminder block.
const std::string Stars44(44, '*');

// ---------------------------------------------------------------------------------------
// Classical driver

TEST_F(DriverTest, ClassicTrainingLogAndFiles) {
  const std::string Base = P("mols");
  // A classical training on 60 rows with K = 36, M = 9, up to 100 passes, and the default
  // convergence test of 0.001.
  DoClassicGTM(ClassicTraining(Fixture("dense60.svm"), Base, 36, 9, 100), Log);

  ASSERT_GE(Log.Count(), 7);
  EXPECT_EQ(Log[0], "******************Reminder******************");
  EXPECT_EQ(Log[1], "Width of rbf: 0.94");  // 5.64 / sqrt(36)
  EXPECT_EQ(Log[2], "Regularization coefficient: 1");
  EXPECT_EQ(Log[3], Stars44);
  EXPECT_EQ(Log[4], "Number of training instances: 60");
  EXPECT_TRUE(HasNumber(Log[5], "First LLt=", IsGeneral)) << Log[5];
  const auto Iter = LinesFrom(6);
  // D = 8 is the dimension the model file records for this fixture.
  CheckLoop(Iter, 8, 9, 100, 0.001, EStop::LogLikelihood);

  // Messages after the reminder block and after every later line.
  std::vector<int> Expected;
  // Message processing happens once after the four reminder lines (count 4) and after each later
  // line, but never inside the block.
  for (int C = 4; C <= Log.Count(); ++C) Expected.push_back(C);
  EXPECT_EQ(MessageCounts, Expected);

  // A training without projection writes only the model and the responsibilities.
  EXPECT_EQ(Files(), (std::vector<std::string>{"mols.xml", "molsR.svm"}));
  CheckRSvm(Base + "R.svm", 60, 36, true);
  const auto Xml = CrLfLines(Base + ".xml");
  EXPECT_EQ(RootAttr(Xml, "N"), "60");
  EXPECT_EQ(RootAttr(Xml, "D"), "8");
  EXPECT_EQ(RootAttr(Xml, "Type"), "BISHOP");
  // nIter records how many passes were actually run.
  EXPECT_EQ(RootAttr(Xml, "nIter"), std::to_string(Iter.size()));
  // The manifold has one row for each of the D input dimensions.
  EXPECT_EQ(ElementRows(Xml, "Manifold").size(), 8u);
}

// Cases: NIter 1 stops after one pass, and NIter 0 or -4 still runs one. A Conv of -1e300 is never
// met, so the cap of 5 decides. A Conv of 1e300 is met by pass 2, the first pass with a change.
struct PassCase {
  int NIter;
  double Conv;
  size_t Passes;
};

// The cap, at least one pass, and a threshold that every rise or fall meets.
const PassCase PassCases[] = {{1, 0.001, 1}, {0, 0.001, 1}, {-4, 0.001, 1}, {5, -1e300, 5}, {7, 1e300, 2}};

TEST_F(DriverTest, ClassicPassCount) {
  int Run = 0;
  for (const PassCase& C : PassCases) {
    SCOPED_TRACE(C.NIter);
    // The log is cleared because LinesFrom(6) counts from its start.
    Log.Clear();
    std::string Name = "c";
    // Each case writes under its own base name.
    Name += std::to_string(++Run);
    const std::string Base = P(Name);
    DoClassicGTM(ClassicTraining(Fixture("dense60.svm"), Base, 16, 4, C.NIter, C.Conv), Log);
    const auto Iter = LinesFrom(6);
    ASSERT_EQ(Iter.size(), C.Passes);
    // The first pass has no change part: its line ends with the blank of piece 5.
    EXPECT_EQ(Iter[0].back(), ' ');
    EXPECT_TRUE(HasNumber(Iter[0], "Iter.: 1 LLmap=", IsFixed, " ")) << Iter[0];
    CheckLoop(Iter, 8, 4, C.NIter, C.Conv, EStop::LogLikelihood);
  }
}

TEST_F(DriverTest, ClassicSecondPassMeasuresWeightsAgainstZero) {
  // Two passes: the weights in the model file are those of pass 2, and the DW of pass 2
  // is their largest absolute value (the zero-filled WOld), not a change.
  DoClassicGTM(ClassicTraining(Fixture("dense60.svm"), P("w"), 16, 4, 2, -1e300), Log);
  const auto Iter = LinesFrom(6);
  ASSERT_EQ(Iter.size(), 2u);
  TIterLine L;
  ASSERT_TRUE(ParseIterLine(Iter[1], L));
  double MaxW = 0;
  for (const auto& Row : ElementRows(CrLfLines(P("w.xml")), "Manifold")) {
    ASSERT_EQ(Row.size(), 5u);
    EXPECT_EQ(Row[0], 0.0);  // column 0 is never computed
    for (size_t m = 1; m < Row.size(); ++m) MaxW = std::max(MaxW, std::fabs(Row[m]));
  }
  EXPECT_GT(MaxW, 0.01);
  // The tolerance covers the five-decimal rounding of DW and of the weights in the model file.
  EXPECT_NEAR(L.DW, MaxW, 1.1e-5);
  // D × M = 8 × 4 = 32.
  EXPECT_NEAR(L.PDW, MaxW / 32.0 * 100.0, 1e-4);
}

TEST_F(DriverTest, ClassicUseModelTwiceAppendsDataCoordinates) {
  const std::string Train = P("train");
  DoClassicGTM(ClassicTraining(Fixture("dense60.svm"), Train, 16, 4, 20), Log);
  const std::string Model = Train + ".xml";
  const std::string ModelBytes = ReadBytes(Model);
  // The first 20 training rows, copied into the temporary directory.
  const std::string Rows = Copy("rows20.svm", FirstLines(Fixture("dense60.svm"), 20));

  // Use on the training base: the training's responsibilities go first.
  for (int Run = 1; Run <= 2; ++Run) {
    SCOPED_TRACE(Run);
    Log.Clear();
    MessageCounts.clear();
    // The Use run writes under the training's base. Run 1 therefore deletes the training's R.svm,
    // and run 2 also deletes the files run 1 wrote. Z.mat and Z3D.mat are never deleted; each run
    // appends a block to them.
    const TRGtmOptions O = UseModel(Model, Rows, Train, true);
    EXPECT_EQ(O.GTMType(), BISHOP);
    EXPECT_EQ(O.NSamples(), 16);
    const int Report = Log.Count();
    DoClassicGTM(O, Log);
    const auto Lines = LinesFrom(Report);
    std::vector<std::string> Removed;
    if (Run == 1)
      Removed = {"R.svm"};
    else
      Removed = {"R.svm", "Prj.mat", "WPhi.mat", "PC123.mat", "WPhi3D.mat"};
    // Only the deletion warnings and the final likelihood line follow the model report.
    ASSERT_EQ(Lines.size(), Removed.size() + 1);
    for (size_t i = 0; i < Removed.size(); ++i) EXPECT_EQ(Lines[i], "WARNING: File " + Train + Removed[i] + " is deleted");
    EXPECT_TRUE(HasNumber(Lines.back(), "Likelyhood of projected data: ", IsGeneral)) << Lines.back();
    // The last message processing comes after the run's last line.
    EXPECT_EQ(MessageCounts.back(), Log.Count());

    CheckRSvm(Train + "R.svm", 20, 16, true);
    CheckMat(Train + "Prj.mat", "Proj", {20}, 2);
    CheckMat(Train + "WPhi.mat", "WPhi", {16}, 8);
    CheckMat(Train + "PC123.mat", "PC123", {8}, 3);
    CheckMat(Train + "WPhi3D.mat", "WPhi3D", {16}, 3);
    // The data-coordinate files grow by one block a run.
    CheckMat(Train + "Z.mat", "Z", std::vector<int>(Run, 20), 8);
    CheckMat(Train + "Z3D.mat", "Z3D", std::vector<int>(Run, 20), 3);
    EXPECT_EQ(ReadBytes(Model), ModelBytes) << "a Use run writes no model file";
  }
  // Both blocks describe the same rows of the same model.
  const auto Z3D = CrLfLines(Train + "Z3D.mat");
  // Each Z3D block has 20 data lines and 2 title lines; the two runs' blocks are identical.
  EXPECT_TRUE(std::equal(Z3D.begin(), Z3D.begin() + 22, Z3D.begin() + 22));
}

TEST_F(DriverTest, ClassicProjectionWithoutP3DWritesNoCoordinates) {
  DoClassicGTM(ClassicTraining(Fixture("dense60.svm"), P("t"), 16, 4, 5), Log);
  Log.Clear();
  // With P3D off, the Use run writes only the responsibilities and the projection.
  DoClassicGTM(UseModel(P("t.xml"), Fixture("dense60.svm"), P("u"), false), Log);
  EXPECT_EQ(Files(), (std::vector<std::string>{"t.xml", "tR.svm", "uPrj.mat", "uR.svm"}));
  CheckRSvm(P("uR.svm"), 60, 16, true);
  CheckMat(P("uPrj.mat"), "Proj", {60}, 2);
}

TEST_F(DriverTest, ModelFileNameFromTheOutputBase) {
  struct {
    const char* Base;
    const char* Model;
  } const Cases[] = {{"plain", "plain.xml"}, {"set.svm", "set.xml"}, {"", ".xml"}};
  const fs::path Saved = fs::current_path();
  // The working directory is switched so that the relative bases land in Dir, and it is restored
  // afterwards.
  fs::current_path(Dir);
  for (const auto& C : Cases) {
    Log.Clear();
    DoClassicGTM(ClassicTraining(Fixture("dense60.svm"), C.Base, 9, 4, 1), Log);
    EXPECT_TRUE(fs::exists(Dir / C.Model)) << "\"" << C.Base << "\"";
  }
  fs::current_path(Saved);
  // The responsibility file also drops the extension: "set.svm" gives "setR.svm".
  EXPECT_EQ(Files(), (std::vector<std::string>{".xml", "R.svm", "plain.xml", "plainR.svm", "set.xml", "setR.svm"}));
}

TEST_F(DriverTest, ClassicRunWithoutInputOrModel) {
  WriteBytes(P("emptyR.svm"), "old\r\n");
  TRGtmOptions O;
  O.SetOutputFile(P("empty"));
  // Options with neither an input file nor a model: the old responsibility file is deleted with a
  // warning, and an empty one is written in its place.
  DoClassicGTM(O, Log);
  EXPECT_EQ(Log.Lines(), std::vector<std::string>{"WARNING: File " + P("emptyR.svm") + " is deleted"});
  // The result files of a model without rows: a responsibility file without lines.
  EXPECT_EQ(Files(), std::vector<std::string>{"emptyR.svm"});
  EXPECT_EQ(ReadBytes(P("emptyR.svm")), "");
}

// ---------------------------------------------------------------------------------------
// Multinomial driver

TEST_F(DriverTest, MultinomialTrainingThenProjection) {
  // A multinomial training on 60 count rows with K = 25 and M = 9, stopped by the weight measure
  // at 0.0005.
  TRGtmOptions O = MultinomialTraining(Fixture("counts60.svm"), P("mn"), 25, 9);
  O.SetNIter(30);
  O.SetConvCriteria(0.0005);
  DoMultinomialGTM(O, Log);

  ASSERT_GE(Log.Count(), 3);
  EXPECT_EQ(Log[0], "batch multinomial");
  // The iteration lines lie between the heading and the final likelihood line.
  const auto Iter = std::vector<std::string>(Log.Lines().begin() + 1, Log.Lines().end() - 1);
  CheckLoop(Iter, 24, 9, 30, 0.0005, EStop::Weights);
  EXPECT_TRUE(HasNumber(Log[Log.Count() - 1], "Likelyhood of projected data: ", IsGeneral)) << Log[Log.Count() - 1];
  // No message processing right after the first line; after every other line.
  std::vector<int> Expected;
  for (int C = 2; C <= Log.Count(); ++C) Expected.push_back(C);
  EXPECT_EQ(MessageCounts, Expected);

  EXPECT_EQ(Files(), (std::vector<std::string>{"mn.xml", "mnR.svm"}));
  CheckRSvm(P("mnR.svm"), 60, 25, false);
  const auto Xml = CrLfLines(P("mn.xml"));
  EXPECT_EQ(RootAttr(Xml, "Type"), "MULTINOMIAL");
  EXPECT_EQ(RootAttr(Xml, "D"), "24");
  const std::string ModelBytes = ReadBytes(P("mn.xml"));

  // "Use model" with it.
  Log.Clear();
  // The Use run shares the base "mn", so it deletes the training's responsibility file first.
  const TRGtmOptions U = UseModel(P("mn.xml"), Fixture("counts60.svm"), P("mn"), true);
  EXPECT_EQ(U.GTMType(), MULTINOMIAL);
  const int Report = Log.Count();
  DoMultinomialGTM(U, Log);
  const auto Lines = LinesFrom(Report);
  ASSERT_EQ(Lines.size(), 3u);
  EXPECT_EQ(Lines[0], "batch multinomial");
  EXPECT_EQ(Lines[1], "WARNING: File " + P("mnR.svm") + " is deleted");
  EXPECT_TRUE(HasNumber(Lines[2], "Likelyhood of projected data: ", IsGeneral)) << Lines[2];
  EXPECT_EQ(ReadBytes(P("mn.xml")), ModelBytes);
  // A multinomial model writes neither data coordinates nor manifold files.
  EXPECT_EQ(Files(), (std::vector<std::string>{"mn.xml", "mnPrj.mat", "mnR.svm"}));
  CheckRSvm(P("mnR.svm"), 60, 25, false);
  CheckMat(P("mnPrj.mat"), "Proj", {60}, 2);
}

TEST_F(DriverTest, MultinomialStopsAtPassTwoWhenWeightsAreSmall) {
  // D x M = 24 x 49 > 1000 and every weight at most 1: pass 2 meets the default test.
  TRGtmOptions O = MultinomialTraining(Fixture("counts60.svm"), P("mn"), 64, 49);
  // K = 64 and M = 49 with width 1.5; the other settings keep their defaults.
  O.SetSigma(1.5);
  DoMultinomialGTM(O, Log);
  // Heading, two passes and the likelihood line.
  ASSERT_EQ(Log.Count(), 4);
  EXPECT_TRUE(Log[2].rfind("Iter.: 2 LLmap=", 0) == 0) << Log[2];
}

TEST_F(DriverTest, MultinomialRunWithoutInputOrModel) {
  // The fit measure of a model without rows is the logarithm of an empty sum.
  TRGtmOptions O;
  O.SetOutputFile(P("none"));
  // The failure is raised before any file is written or deleted, leaving Dir empty.
  EXPECT_EQ(ErrorText([&] { DoMultinomialGTM(O, Log); }), "Floating point division by zero");
  EXPECT_EQ(Log.Lines(), std::vector<std::string>{"batch multinomial"});
  EXPECT_TRUE(fs::is_empty(Dir));
}

// ---------------------------------------------------------------------------------------
// Block and incremental drivers

struct BlockCase {
  int NIter;
  double Conv;
  size_t Passes;  // per block
};

// A Conv of -1e300 forces all 3 passes; NIter 1 and NIter 0 each give one pass per block.
const BlockCase BlockCases[] = {{3, -1e300, 3}, {1, 0.001, 1}, {0, 0.001, 1}};

TEST_F(DriverTest, ClassicBlocksOfTenRows) {
  // Ten rows in blocks of 4 give three blocks of 4, 4 and 2 rows.
  const std::string Ten = Copy("ten.svm", FirstLines(Fixture("dense60.svm"), 10));
  for (const BlockCase& C : BlockCases) {
    SCOPED_TRACE(C.NIter);
    Log.Clear();
    MessageCounts.clear();
    TRGtmOptions O = ClassicTraining(Ten, P("blk"), 16, 4, C.NIter, C.Conv);
    O.SetNBlocks(4);
    DoClassicGTMB(O, Log);
    // Each block logs its "New block" line, its passes and "End block".
    const size_t PerBlock = C.Passes + 2;
    // One heading line plus three blocks.
    ASSERT_EQ(static_cast<size_t>(Log.Count()), 1 + 3 * PerBlock);
    EXPECT_EQ(Log[0], "block classical");
    for (int b = 0; b < 3; ++b) {
      const int First = 1 + b * static_cast<int>(PerBlock);
      EXPECT_TRUE(HasNumber(Log[First], "New block. Likelyhood of new block: ", IsGeneral)) << Log[First];
      std::vector<std::string> Iter(Log.Lines().begin() + First + 1, Log.Lines().begin() + First + 1 + C.Passes);
      CheckLoop(Iter, 8, 4, C.NIter, C.Conv, EStop::LogLikelihood);
      EXPECT_EQ(Log[First + 1 + static_cast<int>(C.Passes)], "End block");
    }
    std::vector<int> Expected;
    // Message processing happens after every line, then once more at the end with no new line.
    for (int L = 1; L <= Log.Count(); ++L) Expected.push_back(L);
    Expected.push_back(Log.Count());
    EXPECT_EQ(MessageCounts, Expected);
    // The model of the whole run; no projection file, so no result file.
    EXPECT_EQ(Files(), (std::vector<std::string>{"blk.xml", "ten.svm"}));
    // nIter adds up the passes of all three blocks.
    EXPECT_EQ(RootAttr(CrLfLines(P("blk.xml")), "nIter"), std::to_string(3 * C.Passes));
  }
}

TEST_F(DriverTest, ClassicBlocksProjectLikeOneProjection) {
  DoClassicGTM(ClassicTraining(Fixture("dense60.svm"), P("t"), 16, 4, 10), Log);
  const std::string Ten = Copy("ten.svm", FirstLines(Fixture("dense60.svm"), 10));

  Log.Clear();
  DoClassicGTM(UseModel(P("t.xml"), Ten, P("all"), true), Log);

  Log.Clear();
  MessageCounts.clear();
  TRGtmOptions O = UseModel(P("t.xml"), Ten, P("blk"), true);
  O.SetNBlocks(4);
  const int Report = Log.Count();
  DoClassicGTMB(O, Log);
  const auto Lines = LinesFrom(Report);
  // Heading, then a likelihood line per block, with "End block" between blocks but not after the
  // last.
  ASSERT_EQ(Lines.size(), 6u);
  EXPECT_EQ(Lines[0], "block classical");
  for (int i : {1, 3, 5}) EXPECT_TRUE(HasNumber(Lines[i], "Likelyhood of projected data: ", IsGeneral)) << Lines[i];
  EXPECT_EQ(Lines[2], "End block");
  EXPECT_EQ(Lines[4], "End block");

  // Rows are projected one by one, so the blocks give the rows of one projection.
  EXPECT_EQ(ReadBytes(P("blkR.svm")), ReadBytes(P("allR.svm")));
  CheckMat(P("blkPrj.mat"), "Proj", {4, 4, 2}, 2);
  CheckMat(P("blkZ.mat"), "Z", {4, 4, 2}, 8);
  CheckMat(P("blkZ3D.mat"), "Z3D", {4, 4, 2}, 3);
  // Title lines contain "*.*" and are dropped, so files written in three blocks compare equal to
  // files written in one.
  auto DataLines = [](const std::vector<std::string>& L) {
    std::vector<std::string> D;
    for (const auto& S : L)
      if (S.find("*.*") == std::string::npos) D.push_back(S);
    return D;
  };
  EXPECT_EQ(DataLines(CrLfLines(P("blkPrj.mat"))), DataLines(CrLfLines(P("allPrj.mat"))));
  EXPECT_EQ(DataLines(CrLfLines(P("blkZ3D.mat"))), DataLines(CrLfLines(P("allZ3D.mat"))));
  // The manifold coordinates do not depend on the rows, so the file matches exactly.
  EXPECT_EQ(ReadBytes(P("blkWPhi3D.mat")), ReadBytes(P("allWPhi3D.mat")));
}

TEST_F(DriverTest, ClassicBlocksProjectionNeedsAFile) {
  const std::string Ten = Copy("ten.svm", FirstLines(Fixture("dense60.svm"), 10));
  TRGtmOptions O = ClassicTraining(Ten, P("blk"), 16, 4, 2);
  // 20 blocks over 10 rows means a single block of all ten rows.
  O.SetNBlocks(20);
  // Projection is requested without a projection file, so it is skipped with a warning.
  O.SetDoProjection(true);
  DoClassicGTMB(O, Log);
  EXPECT_EQ(Log[Log.Count() - 1],
            "WARNING: Projection ignored. You need to specify a datafile to project if using block mode.");
  // One block of all ten rows.
  EXPECT_EQ(Log[1].rfind("New block. Likelyhood of new block: ", 0), 0u);
  EXPECT_EQ(Log[Log.Count() - 2], "End block");
  EXPECT_EQ(Files(), (std::vector<std::string>{"blk.xml", "ten.svm"}));
}

struct IncrementCase {
  int Rows;
  int NBlocks;
  int Increments;
};

// The increment count is the row count divided by the block size, rounded up: 10/4 gives 3, 8/4
// gives 2, 10/20 gives 1, and 10/1 gives 10.
const IncrementCase IncrementCases[] = {{10, 4, 3}, {8, 4, 2}, {10, 20, 1}, {10, 1, 10}};

TEST_F(DriverTest, IncrementalPasses) {
  for (const IncrementCase& C : IncrementCases) {
    SCOPED_TRACE(std::to_string(C.Rows) + " rows, blocks of " + std::to_string(C.NBlocks));
    Log.Clear();
    fs::remove(P("inc.xml"));
    const std::string Rows = Copy("rows.svm", FirstLines(Fixture("dense60.svm"), C.Rows));
    // A Conv of -1e300 forces all 3 passes.
    TRGtmOptions O = ClassicTraining(Rows, P("inc"), 16, 4, 3, -1e300);
    O.SetGTMType(INCREMENTAL);
    O.SetNBlocks(C.NBlocks);
    DoIncrementalGTM(O, Log);
    // The LLt line, then for each of the 3 passes its increment lines and one pass line.
    ASSERT_EQ(Log.Count(), 1 + 3 * (C.Increments + 1));
    EXPECT_TRUE(HasNumber(Log[0], "LLt=", IsGeneral)) << Log[0];
    std::vector<std::string> Iter;
    for (int Pass = 1; Pass <= 3; ++Pass) {
      const int First = 1 + (Pass - 1) * (C.Increments + 1);
      std::string LastLL;
      for (int j = 1; j <= C.Increments; ++j) {
        const std::string& L = Log[First + j - 1];
        // Increment lines start with '*' and name the pass and the increment.
        const std::string Prefix =
            "*Iter.: " + std::to_string(Pass) + " Increment:" + std::to_string(j) + " LLmap=";
        ASSERT_TRUE(HasNumber(L, Prefix, IsFixed, " ")) << L;
        // The fixed log-likelihood text, between the prefix and the trailing blank.
        LastLL = L.substr(Prefix.size(), L.size() - Prefix.size() - 1);
      }
      Iter.push_back(Log[First + C.Increments]);
      // The pass's line shows the last increment's log-likelihood.
      EXPECT_EQ(Iter.back().rfind("Iter.: " + std::to_string(Pass) + " LLmap=" + LastLL + " ", 0), 0u) << Iter.back();
    }
    CheckLoop(Iter, 8, 4, 3, -1e300, EStop::LogLikelihood);
    EXPECT_EQ(Files(), (std::vector<std::string>{"inc.xml", "rows.svm"}));
    const auto Xml = CrLfLines(P("inc.xml"));
    EXPECT_EQ(RootAttr(Xml, "Type"), "BISHOP");
    EXPECT_EQ(RootAttr(Xml, "N"), std::to_string(C.Rows));
  }
}

TEST_F(DriverTest, IncrementalRefusesBlockCountsBelowOne) {
  // Block counts below one are refused before anything happens: only the error line is logged,
  // messages are processed once after it, and the existing file is left in place.
  for (int NBlocks : {0, -3}) {
    Log.Clear();
    MessageCounts.clear();
    WriteBytes(P("incR.svm"), "earlier\r\n");
    TRGtmOptions O = ClassicTraining(Fixture("dense60.svm"), P("inc"), 16, 4, 3);
    O.SetGTMType(INCREMENTAL);
    O.SetNBlocks(NBlocks);
    DoIncrementalGTM(O, Log);
    EXPECT_EQ(Log.Lines(), std::vector<std::string>{"ERROR: invalid number of blocks value: " + std::to_string(NBlocks)});
    EXPECT_EQ(MessageCounts, std::vector<int>{1});
    EXPECT_EQ(Files(), std::vector<std::string>{"incR.svm"});
  }
}

TEST_F(DriverTest, MultinomialBlocks) {
  TRGtmOptions O = MultinomialTraining(Fixture("counts60.svm"), P("mb"), 25, 9);
  O.SetNIter(3);
  O.SetConvCriteria(-1e300);
  // 60 rows in blocks of 25 give blocks of 25, 25 and 10.
  O.SetNBlocks(25);
  DoMultinomialGTMB(O, Log);
  // Blocks of 25, 25 and 10 rows, each with its own loop and no line of its own.
  ASSERT_EQ(Log.Count(), 1 + 3 * 3);
  EXPECT_EQ(Log[0], "block multinomial");
  for (int b = 0; b < 3; ++b) {
    // Each block's three iteration lines follow the heading directly, with no block line of their
    // own.
    std::vector<std::string> Iter(Log.Lines().begin() + 1 + 3 * b, Log.Lines().begin() + 4 + 3 * b);
    CheckLoop(Iter, 24, 9, 3, -1e300, EStop::LogLikelihood);
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"mb.xml"});
  const auto Xml = CrLfLines(P("mb.xml"));
  EXPECT_EQ(RootAttr(Xml, "Type"), "MULTINOMIAL");
  EXPECT_EQ(RootAttr(Xml, "D"), "24");
}

TEST_F(DriverTest, MultinomialBlocksKeepOneAttributeCount) {
  // The first block reaches descriptor 5; later blocks also hold descriptor 9.
  const std::string Rows = Copy("rows.svm",
                                "1 1:2 3:1 5:4\n2 2:3 4:1\n3 1:1 5:2\n4 2:2 3:2\n"
                                "5 1:1 9:3\n6 2:2 5:1\n7 3:1 9:1\n8 4:2 5:1\n"
                                "9 9:2\n10 1:3 2:1\n");
  TRGtmOptions O = MultinomialTraining(Rows, P("mb"), 9, 4);
  O.SetSigma(1.0);
  O.SetNIter(2);
  O.SetConvCriteria(-1e300);
  O.SetNBlocks(4);
  // The new-descriptor warnings go to standard output, not to the log.
  testing::internal::CaptureStdout();
  DoMultinomialGTMB(O, Log);
  const std::string Out = testing::internal::GetCapturedStdout();
  // Rows 5, 7 and 9 hold descriptor 9, and they lie in the second and third blocks, so there is
  // one warning each.
  EXPECT_EQ(Out,
            "WARNING: Found a value for a new descriptor (9:Dsc9). Ignoring this value.\n"
            "WARNING: Found a value for a new descriptor (9:Dsc9). Ignoring this value.\n"
            "WARNING: Found a value for a new descriptor (9:Dsc9). Ignoring this value.\n");
  EXPECT_EQ(Log.Count(), 1 + 3 * 2);
  const auto Xml = CrLfLines(P("mb.xml"));
  // The attribute count set by the first block (5) is kept for the whole run.
  EXPECT_EQ(RootAttr(Xml, "D"), "5");
  EXPECT_EQ(ElementRows(Xml, "Manifold").size(), 5u);

  // A restored model keeps its own attribute count, whatever the first block holds.
  Log.Clear();
  TRGtmOptions T;
  T.SetGTMType(MULTINOMIAL);
  T.SetInputFile(Fixture("counts60.svm"));
  T.SetOutputFile(P("big"));
  T.SetNSamples(9);
  T.SetNCenters(4);
  T.SetSigma(1.0);
  T.SetNIter(2);
  DoMultinomialGTM(T, Log);
  // O is reused with the model just trained, which has D = 24, while its first block reaches only
  // descriptor 5.
  O.SetModelFile(P("big.xml"));
  O.SetOutputFile(P("cont"));
  Log.Clear();
  DoMultinomialGTMB(O, Log);
  EXPECT_EQ(Log.Count(), 1 + 3 * 2);
  const auto Cont = CrLfLines(P("cont.xml"));
  EXPECT_EQ(RootAttr(Cont, "D"), "24");
  EXPECT_EQ(ElementRows(Cont, "Manifold").size(), 24u);
}

TEST_F(DriverTest, BlockAndIncrementalRunsWithoutInput) {
  struct {
    const char* Name;
    void (*Driver)(const TRGtmOptions&, TStringList&);
    EGTMType Type;
    std::vector<std::string> First;
  } const Cases[] = {
      {"classical blocks", DoClassicGTMB, BISHOP, {"block classical"}},
      {"incremental", DoIncrementalGTM, INCREMENTAL, {}},
      {"multinomial blocks", DoMultinomialGTMB, MULTINOMIAL, {"block multinomial"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Log.Clear();
    // An earlier projection file that each run is expected to delete.
    WriteBytes(P("xPrj.mat"), "earlier\r\n");
    TRGtmOptions O;
    O.SetGTMType(C.Type);
    O.SetOutputFile(P("x"));
    O.SetNBlocks(4);
    C.Driver(O, Log);
    std::vector<std::string> Expected = C.First;
    Expected.push_back("WARNING: File " + P("xPrj.mat") + " is deleted");
    // Only the incremental driver logs no heading; after the heading each driver deletes the old
    // projection file and writes nothing.
    EXPECT_EQ(Log.Lines(), Expected);
    EXPECT_TRUE(fs::is_empty(Dir));
  }
}

// ---------------------------------------------------------------------------------------
// What a run says it is doing (outside its log)

TEST_F(DriverTest, EveryPassSaysItsIterationAndBlock) {
  const std::string Ten = Copy("ten.svm", FirstLines(Fixture("dense60.svm"), 10));
  // Trains t.xml, which the projection case below uses.
  DoClassicGTM(ClassicTraining(Fixture("dense60.svm"), P("t"), 16, 4, 2), Log);
  struct Case {
    const char* Name;
    void (*Driver)(const TRGtmOptions&, TStringList&);
    TRGtmOptions Options;
    std::vector<std::string> Phases;  // those of the drivers' own, in order
  };
  TRGtmOptions Classic = ClassicTraining(Ten, P("c"), 16, 4, 3, -1e300);
  // NIter -2 still runs one pass, reported as "iteration 1/1".
  TRGtmOptions Capped = ClassicTraining(Ten, P("c"), 16, 4, -2, -1e300);
  TRGtmOptions Blocks = Classic;
  Blocks.SetNIter(2);
  Blocks.SetNBlocks(4);
  TRGtmOptions Incremental = Blocks;
  Incremental.SetGTMType(INCREMENTAL);
  TRGtmOptions Multinomial = MultinomialTraining(Copy("c10.svm", FirstLines(Fixture("counts60.svm"), 10)), P("m"), 9, 4);
  Multinomial.SetNIter(2);
  Multinomial.SetConvCriteria(-1e300);
  TRGtmOptions MultinomialBlocks = Multinomial;
  // Ten rows in blocks of 5 give two blocks.
  MultinomialBlocks.SetNBlocks(5);
  TRGtmOptions Projection;
  Projection.SetModelFile(P("t.xml"));
  Projection.SetProjFile(Ten);
  Projection.SetDoProjection(true);
  Projection.SetOutputFile(P("p"));
  Projection.SetNBlocks(4);
  const Case Cases[] = {
      {"classical", DoClassicGTM, Classic, {"iteration 1/3", "iteration 2/3", "iteration 3/3"}},
      {"at least one pass", DoClassicGTM, Capped, {"iteration 1/1"}},
      {"classical blocks", DoClassicGTMB, Blocks,
       {"block 1, iteration 1/2", "block 1, iteration 2/2", "block 2, iteration 1/2", "block 2, iteration 2/2",
        "block 3, iteration 1/2", "block 3, iteration 2/2"}},
      {"incremental", DoIncrementalGTM, Incremental, {"iteration 1/2", "iteration 2/2"}},
      {"multinomial", DoMultinomialGTM, Multinomial, {"iteration 1/2", "iteration 2/2"}},
      {"multinomial blocks", DoMultinomialGTMB, MultinomialBlocks,
       {"block 1, iteration 1/2", "block 1, iteration 2/2", "block 2, iteration 1/2", "block 2, iteration 2/2"}},
      {"projection by blocks", DoClassicGTMB, Projection,
       {"projection, block 1", "projection, block 2", "projection, block 3"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Phases;
    SetProgressHook([&](const std::string& Phase) {
      // Only the driver phases are kept; any other phase reported through the hook is ignored.
      if (Phase.rfind("iteration", 0) == 0 || Phase.rfind("block", 0) == 0 || Phase.rfind("projection", 0) == 0)
        Phases.push_back(Phase);
    });
    Log.Clear();
    C.Driver(C.Options, Log);
    // The hook is removed before Phases goes out of scope.
    SetProgressHook(nullptr);
    EXPECT_EQ(Phases, C.Phases);
    // The log has none of them.
    for (const auto& L : Log.Lines()) EXPECT_EQ(L.find("iteration"), std::string::npos) << L;
  }
}

// ---------------------------------------------------------------------------------------
// Failures inside a step

TEST_F(DriverTest, FailureInsideAStepLeavesTheDriver) {
  // Line 7 of each file is bad; in the block drivers it is in the second block, so the
  // first block has been trained when the read fails.
  const std::string DenseBlank = Copy("dense_blank.svm", FirstLines(Fixture("dense60.svm"), 10, 7));
  const std::string CountsBlank = Copy("counts_blank.svm", FirstLines(Fixture("counts60.svm"), 10, 7));
  std::string Comma = FirstLines(Fixture("dense60.svm"), 10, 7);
  size_t Line7 = 0;
  for (int i = 1; i < 7; ++i) Line7 = Comma.find('\n', Line7) + 1;
  Comma.insert(Line7, "7 1:2 3:1,5");
  const std::string DenseComma = Copy("dense_comma.svm", Comma);
  const std::string Missing = P("missing.svm");
  const std::string Open = "Unable to open file \"" + Missing + "\"";
  // An empty line fails as an index error that names the file and the line.
  auto Blank = [](const std::string& F) { return "List index (0) out of bounds (file \"" + F + "\", line 7)"; };
  const std::string BadValue =
      "ERROR: file \"" + DenseComma + "\", line 7: the value \"1,5\" of descriptor 3 is not a number";
  struct Case {
    const char* Name;
    void (*Driver)(const TRGtmOptions&, TStringList&);
    EGTMType Type;
    std::string Input;
    std::string Error;
  };
  const Case Cases[] = {
      {"classical, missing file", DoClassicGTM, BISHOP, Missing, Open},
      {"classical, empty line", DoClassicGTM, BISHOP, DenseBlank, Blank(DenseBlank)},
      {"classical, decimal comma", DoClassicGTM, BISHOP, DenseComma, BadValue},
      {"multinomial, missing file", DoMultinomialGTM, MULTINOMIAL, Missing, Open},
      {"multinomial, empty line", DoMultinomialGTM, MULTINOMIAL, CountsBlank, Blank(CountsBlank)},
      {"classical blocks, missing file", DoClassicGTMB, BISHOP, Missing, Open},
      {"classical blocks, empty line", DoClassicGTMB, BISHOP, DenseBlank, Blank(DenseBlank)},
      {"classical blocks, decimal comma", DoClassicGTMB, BISHOP, DenseComma, BadValue},
      {"incremental, missing file", DoIncrementalGTM, INCREMENTAL, Missing, Open},
      {"incremental, empty line", DoIncrementalGTM, INCREMENTAL, DenseBlank, Blank(DenseBlank)},
      {"multinomial blocks, missing file", DoMultinomialGTMB, MULTINOMIAL, Missing, Open},
      {"multinomial blocks, empty line", DoMultinomialGTMB, MULTINOMIAL, CountsBlank, Blank(CountsBlank)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Log.Clear();
    WriteBytes(P("runR.svm"), "earlier\r\n");
    TRGtmOptions O = ClassicTraining(C.Input, P("run"), 9, 4, 3);
    O.SetGTMType(C.Type);
    O.SetSigma(1.0);
    O.SetNBlocks(C.Driver == DoClassicGTM || C.Driver == DoMultinomialGTM ? 0 : 4);
    EXPECT_EQ(ErrorText([&] { C.Driver(O, Log); }), C.Error);
    // The removal stays done; nothing after the failing step is written.
    bool Removed = false;
    for (const auto& L : Log.Lines()) Removed = Removed || L == "WARNING: File " + P("runR.svm") + " is deleted";
    EXPECT_TRUE(Removed);
    // Only the three input copies remain: the old runR.svm is gone and no model was written.
    EXPECT_EQ(Files(), (std::vector<std::string>{"counts_blank.svm", "dense_blank.svm", "dense_comma.svm"}));
  }
}

// A training file without rows meets the guard of a model without dimensions, in every
// driver that trains; nothing is written.
TEST_F(DriverTest, EmptyTrainingFileEndsAtTheDimensionGuard) {
  const std::string Empty = Copy("empty.svm", "");
  const std::string DimMean = "ERROR TGTMFull.DimMean: input space dimension D not set.";
  const std::string DimW = "ERROR TGTMBase.DimW: input space dimension D and/or number of traits M not set.";
  struct Case {
    const char* Name;
    void (*Driver)(const TRGtmOptions&, TStringList&);
    EGTMType Type;
    int NBlocks;
    std::string Message;
  };
  // The classical drivers stop at TGTMFull.DimMean and the multinomial ones at TGTMBase.DimW.
  const Case Cases[] = {
      {"classical", DoClassicGTM, BISHOP, 0, DimMean},
      {"classical blocks", DoClassicGTMB, BISHOP, 4, DimMean},
      {"incremental", DoIncrementalGTM, INCREMENTAL, 4, DimMean},
      {"multinomial", DoMultinomialGTM, MULTINOMIAL, 0, DimW},
      {"multinomial blocks", DoMultinomialGTMB, MULTINOMIAL, 4, DimW},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRGtmOptions O = ClassicTraining(Empty, P("run"), 9, 4, 3);
    O.SetGTMType(C.Type);
    O.SetNBlocks(C.NBlocks);
    EXPECT_EQ(FatalGuardText([&] { C.Driver(O, Log); }), C.Message);
    EXPECT_EQ(Files(), std::vector<std::string>{"empty.svm"});
  }
}

TEST_F(DriverTest, FailureInTheProjectionWritesNoResult) {
  DoClassicGTM(ClassicTraining(Fixture("dense60.svm"), P("t"), 16, 4, 3), Log);
  Log.Clear();
  // The Use run writes under the training's base "t", so the training's tR.svm is deleted before
  // the missing file stops the run.
  const TRGtmOptions O = UseModel(P("t.xml"), P("missing.svm"), P("t"), true);
  EXPECT_EQ(ErrorText([&] { DoClassicGTM(O, Log); }), "Unable to open file \"" + P("missing.svm") + "\"");
  // Only the model survives; no result file is written.
  EXPECT_EQ(Files(), std::vector<std::string>{"t.xml"});
}

// ---------------------------------------------------------------------------------------
// A real training and projection (slow: some seconds; skipped under the sanitizers)

#if defined(KESTO_ASAN)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(DriverTest, SlowRealSolubilityTrainingAndProjection) {
  if (kSanitized) GTEST_SKIP() << "real-data training is too slow under the sanitizers";

  const std::string Base = P("sol");
  // 1282 training rows with K = 400 (a width of 5.64 / 20 = 0.282), M = 16 and up to 30 passes.
  DoClassicGTM(ClassicTraining(DataFile("svm/solubility_all.1282.morgan2c_2048.svm"), Base, 400, 16, 30), Log);
  EXPECT_EQ(Log[1], "Width of rbf: 0.282");
  EXPECT_EQ(Log[4], "Number of training instances: 1282");
  const auto Iter = LinesFrom(6);
  const auto Xml = CrLfLines(Base + ".xml");
  EXPECT_EQ(RootAttr(Xml, "N"), "1282");
  // The checks below use the D recorded in the model, not a fixed number.
  const int D = std::stoi(RootAttr(Xml, "D"));
  EXPECT_GE(D, 2000);
  EXPECT_LE(D, 2048);
  CheckLoop(Iter, D, 16, 30, 0.001, EStop::LogLikelihood);
  CheckRSvm(Base + "R.svm", 1282, 400, true);
  EXPECT_EQ(ElementRows(Xml, "Manifold").size(), static_cast<size_t>(D));
  // The model stores K latent samples and M latent traits, one row each.
  EXPECT_EQ(ElementRows(Xml, "LatentSamples").size(), 400u);
  EXPECT_EQ(ElementRows(Xml, "LatentTraits").size(), 16u);

  Log.Clear();
  // The 257-row test set is projected under the same base, replacing the training's
  // responsibilities.
  DoClassicGTM(UseModel(Base + ".xml", DataFile("svm/solubility.test.257.morgan2c_2048.svm"), Base, true), Log);
  EXPECT_TRUE(HasNumber(Log[Log.Count() - 1], "Likelyhood of projected data: ", IsGeneral));
  CheckRSvm(Base + "R.svm", 257, 400, true);
  CheckMat(Base + "Prj.mat", "Proj", {257}, 2);
  CheckMat(Base + "Z.mat", "Z", {257}, D);
  CheckMat(Base + "Z3D.mat", "Z3D", {257}, 3);
  CheckMat(Base + "WPhi.mat", "WPhi", {400}, D);
  CheckMat(Base + "PC123.mat", "PC123", {D}, 3);
  CheckMat(Base + "WPhi3D.mat", "WPhi3D", {400}, 3);
}

}  // namespace
