/*
 * Tests TGTMXML, which writes GTM model files and reads them back into dense models, sparse models
 * or the options object. Each test runs once per locale through the ModelFile fixture, which makes
 * a fresh folder for the test and removes it afterwards. Most tests fill a model with FillWorked
 * and write it with WriteGTMModel. They then compare the bytes with one of the expected layouts,
 * or read the file into a fresh model with ReadGTMModel. Failure tests patch one piece of a known
 * layout with Replace, compare ErrorText with the expected message, and check which fields the
 * reader had already set when it stopped.
 */
#include "Trelvo/UGTMXML.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <locale>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/FatalGuard.h"
#include "Platform/tests/FileFaults.h"
#include "Trelvo/UGTMMN.h"
#include "Trelvo/UcGTM.h"
#include "Trelvo/UiGTM.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------
// Expected files, written line by line from the model file's layout rules.

const std::string& kLattices = kWorkedLattices;
const std::string& kDecl = kXmlDecl;
// kWorked is the full classical layout that the failure tables patch; a case only changes the file
// when its From text occurs in kWorked.
const std::string& kWorked = kWorkedClassicModel;

// The multinomial variant: no Preprocess, Mean, SD, PC123, beta or alpha; its width and
// weights in the general text with 15 significant digits.
const std::string kMulti = kDecl +
                           "<GTM D=\"2\" N=\"3\" Type=\"MULTINOMIAL\" nIter=\"12\">\r\n"
                           "  <Manifold D=\"2\" K=\"4\" M=\"2\" sigma=\"0.5\">0,0.31,-0.27\r\n"
                           "0,-0.05,0.44\r\n"
                           "</Manifold>\r\n" +
                           kLattices;

// Weights are written for rows 1..M only, each with columns 0..D, so the three values per line
// come from rows 1 and 2 of the W that FillWorked sets; row 0 is never written.
const std::string kFixedManifold =
    "  <Manifold D=\"2\" K=\"4\" M=\"2\" sigma=\"2.82000\">0.00000,0.31000,-0.27000\r\n"
    "0.00000,-0.05000,0.44000\r\n"
    "</Manifold>\r\n";

// A dense model of no known class gets Preprocess and a Manifold without beta and alpha.
const std::string kPlainFull = kDecl + "<GTM D=\"2\" N=\"3\" nIter=\"12\" Preprocess=\"1\">\r\n" + kFixedManifold + kLattices;
// The sparse plain class gets the same Manifold but no Preprocess, since Preprocess belongs to the
// dense fields.
const std::string kPlainSparse = kDecl + "<GTM D=\"2\" N=\"3\" nIter=\"12\">\r\n" + kFixedManifold + kLattices;
// A class that is neither dense nor sparse writes no Manifold at all, only the root attributes and
// the lattices.
const std::string kPlainBase = kDecl + "<GTM D=\"2\" N=\"3\" nIter=\"12\">\r\n" + kLattices;

// ---------------------------------------------------------------------------------------
// Model classes that are neither classical nor multinomial.

class TPlainBase : public TGTMBase {
public:
  // These stubs only satisfy the abstract members, so the written layout depends on nothing but
  // the class's place under TGTMBase, TGTMFull or TGTMSparse.
  double LogLikelyhood() override { return 0.0; }
  std::unique_ptr<TGTMBase> CreateNew() const override { return std::make_unique<TPlainBase>(); }
};

class TPlainFull : public TGTMFull {
public:
  double LogLikelyhood() override { return 0.0; }
  std::unique_ptr<TGTMBase> CreateNew() const override { return std::make_unique<TPlainFull>(); }
  // Overriding one Project hides the other Project overloads of the base class; the using line
  // below makes them visible again.
  void Project(const TMatrix&, int) override {}
  using TGTMFull::Project;
};

class TPlainSparse : public TGTMSparse {
public:
  double LogLikelyhood() override { return 0.0; }
  std::unique_ptr<TGTMBase> CreateNew() const override { return std::make_unique<TPlainSparse>(); }
  // As in TPlainFull, the using line below keeps the base class's other Project overloads visible
  // beside this override.
  void Project(const TSMatrix&) override {}
  using TGTMSparse::Project;
};

// The values of the worked layout; the dense and classical fields only where the class
// has them.
void FillWorked(TGTMBase& G, double Sigma) {
  // The sizes give N=3, D=2, K=4 and M=2, so W has rows 0..M and columns 0..D, MatX has rows 1..K
  // and MatM has rows 1..M. Row 0 and the lattices' column 0 are unused zeros.
  G.SetN(3);
  G.SetD(2);
  G.SetNIter(12);
  G.SetK(4);
  G.SetM(2);
  G.SetSigma(Sigma);
  G.SetW({{0, 0, 0}, {0.0, 0.31, -0.27}, {0.0, -0.05, 0.44}});
  G.SetMatX({{0, 0, 0}, {0, -1.0, 0.23607}, {0, -0.33333, -1.0}, {0, 0.33333, 1.0}, {0, 1.0, -0.23607}});
  G.SetMatM({{0, 0, 0}, {0, -1.0, 1.0}, {0, 1.0, -1.0}});
  // The dense fields (IStd, Mean, SD, PC123, beta) are set only on TGTMFull descendants and alpha
  // only on TcGTM descendants, so sparse and base models skip both blocks and their layouts carry
  // none of them.
  if (auto* F = dynamic_cast<TGTMFull*>(&G)) {
    F->SetIStd(1);
    F->SetMean({0, 0.52, -1.25});
    F->SetSD({0, 1.0, 0.75});
    F->SetPC123({{0, 0, 0, 0}, {0, 0.91, -0.12, 0.003}, {0, 0.40, 0.88, -0.01}});
    F->SetBeta(3.21);
  }
  if (auto* C = dynamic_cast<TcGTM*>(&G)) C->SetAlpha(1.0);
}

// Forms the path of a checked-in model file under the "xml/" folder of the engine data.
std::string Fixture(const std::string& Name) { return EngineData("xml/" + Name); }

// Rows[0] is compared with row 1 of A, and column c with column c + Lb2. W passes 0 so that its
// column 0 is checked, and the lattices pass 1. The ASSERT leaves this helper, not the calling
// test, when A has too few rows.
void ExpectMatrix(const TMatrix& A, const std::vector<std::vector<double>>& Rows, int Lb2, const char* What) {
  for (size_t r = 0; r < Rows.size(); ++r) {
    ASSERT_GT(A.size(), r + 1) << What;
    for (size_t c = 0; c < Rows[r].size(); ++c)
      EXPECT_EQ(A[r + 1][c + static_cast<size_t>(Lb2)], Rows[r][c]) << What << "[" << r + 1 << "][" << c + Lb2 << "]";
  }
}

// The values FillWorked gave MatX and MatM, compared from column 1, so a model read back must hold
// them exactly.
void ExpectWorkedLattices(const TGTMBase& G) {
  ExpectMatrix(G.MatX(), {{-1.0, 0.23607}, {-0.33333, -1.0}, {0.33333, 1.0}, {1.0, -0.23607}}, 1, "MatX");
  ExpectMatrix(G.MatM(), {{-1.0, 1.0}, {1.0, -1.0}}, 1, "MatM");
}

// ---------------------------------------------------------------------------------------
// Every test runs under the "C" locale and under one whose decimal separator is ",".

class ModelFile : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    // The parameter is the locale name; the comma locale checks that numbers are written and
    // parsed with '.' whatever the process locale says.
    SET_LOCALE_OR_SKIP(Locale, GetParam());
    Dir = MakeTestDir("gtmxml_");
  }
  void TearDown() override {
    // Dir stays empty when SetUp skipped before making the folder, so there is nothing to remove
    // then.
    if (!Dir.empty()) fs::remove_all(Dir);
    Locale.Restore();
  }
  std::string PathOf(const std::string& Name) const { return (Dir / Name).string(); }
  // Writes Bytes as a model file and returns its name.
  std::string ModelText(const std::string& Bytes, const std::string& Name = "model.xml") const {
    // Returns the full path under Dir, not just the name, so callers can pass the result straight
    // to the reader or writer.
    const std::string P = PathOf(Name);
    WriteBytes(P, Bytes);
    return P;
  }

  TScopedLocale Locale;
  fs::path Dir;
};

// Test names may hold only letters, digits and underscores, so "de_DE.UTF-8" is shown as "Comma"
// and "C" keeps its own name.
INSTANTIATE_TEST_SUITE_P(Locales, ModelFile, ::testing::Values("C", "de_DE.UTF-8"),
                         [](const auto& Info) { return std::string(Info.param[0] == 'C' ? "C" : "Comma"); });

// ---------------------------------------------------------------------------------------
// Writing

struct WriterCase {
  const char* Name;
  // Make builds a fresh model per case; Sigma differs because the multinomial layout writes its
  // width as 0.5 in the general format.
  std::function<std::unique_ptr<TGTMBase>()> Make;
  double Sigma;
  // Points at one of the constant layouts above rather than holding a copy.
  const std::string* Expected;
};

// TcGTM and TiGTM both produce the classical layout and TuGTMMN the multinomial one; the three
// plain classes show what each branch of the class hierarchy writes when the model is of no known
// type.
TEST_P(ModelFile, WritesTheLayoutOfEachModelClass) {
  const WriterCase Cases[] = {
      {"classical", [] { return std::make_unique<TcGTM>(); }, 2.82, &kWorked},
      {"incremental", [] { return std::make_unique<TiGTM>(); }, 2.82, &kWorked},
      {"multinomial", [] { return std::make_unique<TuGTMMN>(); }, 0.5, &kMulti},
      {"other dense", [] { return std::make_unique<TPlainFull>(); }, 2.82, &kPlainFull},
      {"other sparse", [] { return std::make_unique<TPlainSparse>(); }, 2.82, &kPlainSparse},
      {"other base", [] { return std::make_unique<TPlainBase>(); }, 2.82, &kPlainBase},
  };
  for (const WriterCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::unique_ptr<TGTMBase> G = C.Make();
    FillWorked(*G, C.Sigma);
    const std::string P = PathOf(std::string(C.Name) + ".xml");
    TGTMXML X;
    X.WriteGTMModel(*G, P);
    // The compare is byte for byte, so line ends must be "\r\n" and every number must have exactly
    // the expected digits.
    EXPECT_EQ(ReadBytes(P), *C.Expected);
  }
}

TEST_P(ModelFile, WriteReplacesAnExistingFile) {
  // 5000 bytes is longer than any model layout, so a leftover tail from the old file would show in
  // the compare below.
  const std::string P = ModelText(std::string(5000, 'x'));
  TcGTM G;
  FillWorked(G, 2.82);
  TGTMXML X;
  X.WriteGTMModel(G, P);
  EXPECT_EQ(ReadBytes(P), kWorked);
}

// Classical weights keep five decimals; multinomial ones (about 1/D each) keep 15
// significant digits, the width too.
TEST_P(ModelFile, MultinomialWeightsKeepFifteenDigits) {
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<TGTMBase>()> Make;
    std::string ManifoldLines;
  };
  // For 1/3 and 0.0000015 the multinomial writer gives "0.333333333333333" and "1.5E-6", and
  // 12345678 without decimals. The classical writer rounds the same values to five decimals,
  // giving "0.33333", "0.00000" and "0.00001".
  const Case Cases[] = {
      {"multinomial", [] { return std::make_unique<TuGTMMN>(); },
       "  <Manifold D=\"2\" K=\"4\" M=\"2\" sigma=\"0.333333333333333\">0,0.333333333333333,1.5E-6\r\n"
       "12345678,123456789,0.00001234\r\n"
       "</Manifold>\r\n"},
      {"classical", [] { return std::make_unique<TcGTM>(); },
       "  <Manifold D=\"2\" K=\"4\" M=\"2\" beta=\"3.21000\" alpha=\"1.00000\" sigma=\"0.33333\">"
       "0.00000,0.33333,0.00000\r\n"
       "12345678.00000,123456789.00000,0.00001\r\n"
       "</Manifold>\r\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::unique_ptr<TGTMBase> G = C.Make();
    FillWorked(*G, 1.0 / 3.0);
    // Replaces the worked weights after FillWorked; row 2 column 0 holds 12345678 to show that
    // large values in column 0 are written too.
    G->SetW({{0, 0, 0}, {0.0, 1.0 / 3.0, 0.0000015}, {12345678.0, 123456789.0, 0.00001234}});
    const std::string P = PathOf(std::string(C.Name) + ".xml");
    TGTMXML X;
    X.WriteGTMModel(*G, P);
    const std::string Bytes = ReadBytes(P);
    // Only the Manifold lines are searched for; the rest of each layout is already checked by the
    // writer test.
    EXPECT_NE(Bytes.find(C.ManifoldLines), std::string::npos) << Bytes;
  }

  // The multinomial file reads back to within the 15 digits.
  TuGTMMN G;
  FillWorked(G, 1.0 / 3.0);
  G.SetW({{0, 0, 0}, {0.0, 1.0 / 3.0, 0.0000015}, {12345678.0, 123456789.0, 0.00001234}});
  TGTMXML X;
  X.WriteGTMModel(G, PathOf("m.xml"));
  TuGTMMN H;
  TGTMXML Y;
  Y.ReadGTMModel(H, PathOf("m.xml"));
  // The 15-digit text differs from 1/3 by about 3.3e-16, inside the 1e-15 allowed.
  EXPECT_NEAR(H.Sigma(), 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(H.W()[1][1], 1.0 / 3.0, 1e-15);
  // "1.5E-6" parses to the same double as the literal 0.0000015, so exact equality holds here.
  EXPECT_EQ(H.W()[1][2], 0.0000015);
  EXPECT_EQ(H.W()[2][0], 12345678.0);
}

TEST_P(ModelFile, RefusesAModelWhoseArraysDoNotCoverItsSizes) {
  // The file holds "keep" so the test can show that the size check runs before the file is
  // touched.
  const std::string P = ModelText("keep");
  struct Case {
    const char* Name;
    std::function<void(TcGTM&)> Break;
    std::string Expected;
  };
  // W needs rows 1..M and columns 0..D. Cutting row 2 to two entries drops column 2, Mean sized 2
  // stops at index 1, and an empty MatX covers no row at all.
  const Case Cases[] = {
      {"W row short", [](TcGTM& G) { G.W()[2].resize(2); },
       "Model file \"" + P + "\": the model's W does not cover rows 1..2, columns 0..2; nothing was written"},
      {"Mean short", [](TcGTM& G) { G.Mean().resize(2); },
       "Model file \"" + P + "\": the model's Mean does not cover 1..2; nothing was written"},
      {"lattice missing", [](TcGTM& G) { G.SetMatX({}); },
       "Model file \"" + P + "\": the model's MatX does not cover rows 1..4, columns 1..2; nothing was written"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TcGTM G;
    FillWorked(G, 2.82);
    C.Break(G);
    TGTMXML X;
    EXPECT_EQ(ErrorText([&] { X.WriteGTMModel(G, P); }), C.Expected);
    // The refused model leaves the earlier bytes untouched.
    EXPECT_EQ(ReadBytes(P), "keep");
  }
}

TEST_P(ModelFile, WriteIntoAMissingFolderFails) {
  TcGTM G;
  FillWorked(G, 2.82);
  const std::string P = PathOf("missing/model.xml");
  TGTMXML X;
  // The message names the path and adds the system's text for the failing create.
  EXPECT_EQ(ErrorText([&] { X.WriteGTMModel(G, P); }), "Unable to create file \"" + P + "\"\nNo such file or directory");
}

// Training over an earlier model: whatever stops the write, the earlier model stays byte
// for byte and nothing is left beside it.
TEST_P(ModelFile, FailedWriteKeepsTheEarlierModel) {
  // Drops the final "</GTM>\r\n" (8 bytes) and adds a comment, so the earlier file differs from
  // what the writer would produce and a partial overwrite would show.
  const std::string Earlier = kWorked.substr(0, kWorked.size() - 8) + "<!-- earlier run -->\r\n</GTM>\r\n";
  // Used to place the disk-full point halfway through the file and one byte short of its end.
  const long long Size = static_cast<long long>(kWorked.size());
  // The '@' in each message is replaced by the model path in the loop.
  const std::string Full = "Unable to write file \"@\"\nNo space left on device";
  // Faults at the first byte, later bytes, the final rename and the create must all leave the
  // folder holding only the earlier file, so the writer must clean up whatever it had begun beside
  // it.
  const struct {
    const char* Name;
    std::function<void(TFaultyFileLayer&)> Fault;
    std::string Error;
  } Cases[] = {
      {"disk full at once", [](auto& L) { L.SpaceLeft = 0; }, Full},
      {"disk full after a byte", [](auto& L) { L.SpaceLeft = 1; }, Full},
      {"disk full halfway", [&](auto& L) { L.SpaceLeft = Size / 2; }, Full},
      {"disk full at the last byte", [&](auto& L) { L.SpaceLeft = Size - 1; }, Full},
      {"rename refused", [](auto& L) { L.RenameErrno = EXDEV; }, "Unable to write file \"@\"\nInvalid cross-device link"},
      {"no new file", [](auto& L) { L.OpenErrno = ENOSPC; }, "Unable to create file \"@\"\nNo space left on device"},
  };
  const std::string P = ModelText(Earlier, "sol.xml");
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TcGTM G;
    FillWorked(G, 2.82);
    TFaultyFileLayer Layer;
    C.Fault(Layer);
    // The faulty layer is in use only while Use lives, that is for this one case, so each case
    // starts with only its own fault.
    TScopedFileLayer Use(Layer);
    TGTMXML X;
    std::string Error = C.Error;
    Error.replace(Error.find('@'), 1, P);
    EXPECT_EQ(ErrorText([&] { X.WriteGTMModel(G, P); }), Error);
    // The map holds only sol.xml with the earlier bytes: no partial or leftover file sits beside
    // it.
    EXPECT_EQ(FolderBytes(Dir), (std::map<std::string, std::string>{{"sol.xml", Earlier}}));
  }
  TcGTM G;
  FillWorked(G, 2.82);
  TGTMXML X;
  // After all the faults, a normal write into the same folder still replaces the earlier model.
  X.WriteGTMModel(G, P);
  EXPECT_EQ(FolderBytes(Dir), (std::map<std::string, std::string>{{"sol.xml", kWorked}}));
}

TEST_P(ModelFile, ReadOnlyFolderKeepsTheEarlierModel) {
  const std::string P = ModelText("earlier model", "sol.xml");
  TReadOnlyFolder ReadOnly(Dir.string());
  // WhyNot is empty only when the folder really became read-only; otherwise the test cannot show
  // anything and is skipped.
  if (!ReadOnly.WhyNot().empty()) GTEST_SKIP() << "cannot make a read-only folder here: " << ReadOnly.WhyNot();
  TcGTM G;
  FillWorked(G, 2.82);
  TGTMXML X;
  // Reason supplies the system's text for the refused create, which the writer appends after the
  // path.
  EXPECT_EQ(ErrorText([&] { X.WriteGTMModel(G, P); }), "Unable to create file \"" + P + "\"\n" + ReadOnly.Reason());
  EXPECT_EQ(FolderBytes(Dir), (std::map<std::string, std::string>{{"sol.xml", "earlier model"}}));
}

// ---------------------------------------------------------------------------------------
// Reading back what was written

TEST_P(ModelFile, DenseReaderReadsTheWorkedLayoutIntoEveryField) {
  TcGTM G;
  FillWorked(G, 2.82);
  G.W()[2][0] = 0.75;  // column 0 is stored like the others
  TGTMXML W;
  // Values with at most five decimals survive the five-decimal text exactly, which is why the
  // compares below use EXPECT_EQ.
  W.WriteGTMModel(G, PathOf("model.xml"));

  TcGTM H;
  TGTMXML X;
  X.ReadGTMModel(H, PathOf("model.xml"));
  EXPECT_EQ(H.N(), 3);
  EXPECT_EQ(H.D(), 2);
  EXPECT_EQ(H.NIter(), 12);
  EXPECT_EQ(H.IStd(), 1);
  ASSERT_EQ(H.Mean().size(), 3u);
  EXPECT_EQ(H.Mean()[1], 0.52);
  EXPECT_EQ(H.Mean()[2], -1.25);
  ASSERT_EQ(H.SD().size(), 3u);
  EXPECT_EQ(H.SD()[1], 1.0);
  EXPECT_EQ(H.SD()[2], 0.75);
  ExpectMatrix(H.PC123(), {{0.91, -0.12, 0.003}, {0.40, 0.88, -0.01}}, 1, "PC123");
  EXPECT_EQ(H.K(), 4);
  EXPECT_EQ(H.M(), 2);
  EXPECT_EQ(H.Sigma(), 2.82);
  EXPECT_EQ(H.Beta(), 3.21);
  // Rows are checked from column 0 here, so the 0.75 in row 2 column 0 must come back.
  ExpectMatrix(H.W(), {{0.0, 0.31, -0.27}, {0.75, -0.05, 0.44}}, 0, "W");
  ExpectWorkedLattices(H);
  // Neither Alpha nor Restart is the reader's business.
  EXPECT_EQ(H.Alpha(), 0.0);
  EXPECT_FALSE(H.Restart());
}

TEST_P(ModelFile, SparseReaderReadsTheMultinomialLayout) {
  // The multinomial layout has no Mean, SD, PC123 or beta, so only the shared fields are compared.
  TuGTMMN G;
  FillWorked(G, 0.5);
  TGTMXML W;
  W.WriteGTMModel(G, PathOf("model.xml"));

  TuGTMMN H;
  TGTMXML X;
  X.ReadGTMModel(H, PathOf("model.xml"));
  EXPECT_EQ(H.N(), 3);
  EXPECT_EQ(H.D(), 2);
  EXPECT_EQ(H.NIter(), 12);
  EXPECT_EQ(H.K(), 4);
  EXPECT_EQ(H.M(), 2);
  EXPECT_EQ(H.Sigma(), 0.5);
  ExpectMatrix(H.W(), {{0.0, 0.31, -0.27}, {0.0, -0.05, 0.44}}, 0, "W");
  ExpectWorkedLattices(H);
  EXPECT_FALSE(H.Restart());
}

// A multinomial model written and read back projects its training rows where it did
// before (five decimals moved them, and changed the best node of about 1 row in 100).
TEST_P(ModelFile, MultinomialRoundTripProjectsToTheSamePositions) {
  TuGTMMN G;
  // The ASSERT stops the test if the data file did not give 2048 columns, since the rest depends
  // on that width.
  G.ReadMols(DataFile("svm/solubility.test.257.morgan2c_2048.svm"), 0, -1);
  ASSERT_EQ(G.D(), 2048);
  G.Init(100, 20, -1.0);  // the default width sqrt(19) / 2 needs all its digits too
  // One E step, then five M–E pairs, so the model ends right after an E step before it projects.
  G.Expectation();
  for (int It = 0; It < 5; ++It) {
    G.Maximization();
    G.Expectation();
  }
  // ZT is kept so that the same rows are projected by G and by the model read back; NMax sets how
  // many rows H's Init prepares for.
  const TSMatrix ZT = G.Z();
  const int NMax = ZT.IRMax();
  G.Project(ZT);
  const TMatrix Before = G.MatPrj();

  TGTMXML W;
  W.WriteGTMModel(G, PathOf("mn.xml"));
  TuGTMMN H;
  TGTMXML X;
  X.ReadGTMModel(H, PathOf("mn.xml"));
  // H takes its weights and lattices from the file; Restart is set before Init so that H is
  // prepared to project ZT with them.
  H.SetRestart(true);
  H.Init(NMax);
  H.Project(ZT);
  ASSERT_EQ(H.MatPrj().size(), Before.size());
  double Worst = 0.0;
  // Only rows 1..NMax and the two latent columns 1..2 are compared; the largest absolute
  // difference must stay within 1e-9.
  for (int i = 1; i <= NMax; ++i)
    for (int c = 1; c <= 2; ++c) Worst = std::max(Worst, std::fabs(H.MatPrj()[i][c] - Before[i][c]));
  EXPECT_LE(Worst, 1e-9);
}

// A hand-written file: line feeds only, tabs, attributes in another order, ", " and blanks
// between values, an extra element and a lattice row of three values.
TEST_P(ModelFile, ReadsAHandWrittenFileWithAnExtraElement) {
  // The same file is read by the dense reader, the sparse reader and the options reader in turn.
  const std::string P = Fixture("dense_with_notes.xml");
  {
    TcGTM G;
    TGTMXML X;
    ::testing::internal::CaptureStdout();
    X.ReadGTMModel(G, P);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "XML reader - ignored node: Notes\n");
    EXPECT_EQ(G.N(), 10);
    EXPECT_EQ(G.D(), 2);
    EXPECT_EQ(G.NIter(), 5);
    EXPECT_EQ(G.IStd(), 2);
    EXPECT_EQ(G.Mean()[1], 1.5);
    EXPECT_EQ(G.Mean()[2], 2.5);
    EXPECT_EQ(G.SD()[1], 0.5);
    EXPECT_EQ(G.SD()[2], 0.25);
    ExpectMatrix(G.PC123(), {{1, 0, 0}, {0, 1, 0}}, 1, "PC123");
    EXPECT_EQ(G.K(), 2);
    EXPECT_EQ(G.M(), 1);
    EXPECT_EQ(G.Sigma(), 0.7);
    EXPECT_EQ(G.Beta(), 4.5);
    ExpectMatrix(G.W(), {{0.1, 0.2}, {0.3, 0.4}}, 0, "W");
    ExpectMatrix(G.MatX(), {{-1, 0}, {1, 0}}, 1, "MatX");
    ExpectMatrix(G.MatM(), {{0, 0}}, 1, "MatM");
  }
  {
    // The sparse reader skips the extra element, and Mean, SD and PC123, without a word.
    TuGTMMN G;
    TGTMXML X;
    ::testing::internal::CaptureStdout();
    X.ReadGTMModel(G, P);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(G.N(), 10);
    EXPECT_EQ(G.K(), 2);
    EXPECT_EQ(G.M(), 1);
    EXPECT_EQ(G.Sigma(), 0.7);
    ExpectMatrix(G.W(), {{0.1, 0.2}, {0.3, 0.4}}, 0, "W");
    ExpectMatrix(G.MatX(), {{-1, 0}, {1, 0}}, 1, "MatX");
  }
  {
    // The options reader maps K to NSamples and M to NCenters, so this file's K=2 and M=1 give 2
    // and 1.
    TRGtmOptions O;
    TGTMXML X;
    X.ReadGTMModel(O, P);
    EXPECT_EQ(O.GTMType(), BISHOP);
    EXPECT_EQ(O.Preprocess(), 2);
    EXPECT_EQ(O.NSamples(), 2);
    EXPECT_EQ(O.NCenters(), 1);
    EXPECT_EQ(O.Sigma(), 0.7);
    EXPECT_EQ(O.Alpha(), 2.0);
  }
}

// ---------------------------------------------------------------------------------------
// A dense model file without a "beta" (or with an empty one) gives the precision 0.

TEST_P(ModelFile, DenseReaderWithoutBetaGivesZero) {
  // Covers both the attribute removed entirely and an empty attribute value.
  for (const auto& [From, To] : {std::pair<std::string, std::string>{" beta=\"3.21000\"", ""},
                                 std::pair<std::string, std::string>{"beta=\"3.21000\"", "beta=\"\""}}) {
    SCOPED_TRACE(To);
    const std::string P = ModelText(Replace(kWorked, From, To));
    TcGTM G;
    // Beta starts at 9 so that the check below shows the reader wrote 0 rather than leaving the
    // old value.
    G.SetBeta(9.0);
    TGTMXML X;
    // "<no error>" is what ErrorText returns when the call completes without a failure.
    ASSERT_EQ(ErrorText([&] { X.ReadGTMModel(G, P); }), "<no error>");
    EXPECT_EQ(G.Beta(), 0.0);
    ExpectWorkedLattices(G);
  }
}

// ---------------------------------------------------------------------------------------
// Failures: a clear text naming the file and the problem; what was set before stays set.

struct FailCase {
  const char* Name;
  // Points at the layout to patch; an empty From leaves the layout as it is, which tests a file of
  // the other model type.
  const std::string* Base;
  std::string From, To;
  std::string Where;  // the expected text after "Model file "NAME""
  // Runs on the model after the failure, showing which fields the reader had set before it
  // stopped.
  std::function<void(const TGTMBase&)> Check;
};

TEST_P(ModelFile, DenseReaderFailures) {
  // Row numbers in the messages count from 1, while "List index" values count from 0. For example,
  // a lattice row holding only "-0.33333" fails at index 1, its missing second value. With the
  // fourth lattice row removed, row 4 fails at list index 3.
  const FailCase Cases[] = {
      {"N not an integer", &kWorked, "N=\"3\"", "N=\"x3\"", ", attribute \"N\" of \"GTM\": \"x3\" is an invalid integer",
       [](const TGTMBase& G) { EXPECT_EQ(G.D(), 0); }},
      {"multinomial file: no Preprocess", &kMulti, "", "",
       ", attribute \"Preprocess\" of \"GTM\": \"\" is an invalid integer",
       [](const TGTMBase& G) {
         // The dense reader takes N, D and nIter before Preprocess, so all three are set when the
         // multinomial file fails on the missing Preprocess.
         EXPECT_EQ(G.N(), 3);
         EXPECT_EQ(G.D(), 2);
         EXPECT_EQ(G.NIter(), 12);
       }},
      {"K not an integer", &kWorked, "K=\"4\"", "K=\"4.0\"", ", attribute \"K\" of \"Manifold\": \"4.0\" is an invalid integer",
       [](const TGTMBase& G) { EXPECT_EQ(static_cast<const TGTMFull&>(G).Mean()[1], 0.52); }},
      {"M absent", &kWorked, " M=\"2\"", "", ", attribute \"M\" of \"Manifold\": \"\" is an invalid integer",
       [](const TGTMBase& G) { EXPECT_EQ(G.K(), 4); }},
      {"lattice value", &kWorked, "-0.33333,-1.00000", "-0.33333,abc",
       ", \"LatentSamples\" row 2: \"abc\" is an invalid float",
       [](const TGTMBase& G) {
         // Row 1 is complete and row 2's first value is stored before "abc" fails, so the lattice
         // is filled value by value.
         EXPECT_EQ(G.MatX()[1][2], 0.23607);
         EXPECT_EQ(G.MatX()[2][1], -0.33333);
       }},
      {"trait value", &kWorked, "1.00000,-1.00000\r\n</LatentTraits>", "1.00000,1e\r\n</LatentTraits>",
       ", \"LatentTraits\" row 2: \"1e\" is an invalid float", nullptr},
      {"short lattice row", &kWorked, "-0.33333,-1.00000", "-0.33333",
       ", \"LatentSamples\" row 2: List index (1) out of bounds", nullptr},
      {"missing lattice row", &kWorked, "1.00000,-0.23607\r\n", "",
       ", \"LatentSamples\" row 4: List index (3) out of bounds",
       [](const TGTMBase& G) { EXPECT_EQ(G.MatX()[3][2], 1.0); }},
      {"short weight row", &kWorked, "0.00000,-0.05000,0.44000", "0.00000,-0.05000",
       ", \"Manifold\" row 2: List index (2) out of bounds", nullptr},
      {"short Mean", &kWorked, "0.52000,-1.25000", "0.52000", ", \"Mean\" row 1: List index (1) out of bounds", nullptr},
      {"Mean without text", &kWorked, "<Mean D=\"2\">0.52000,-1.25000\r\n</Mean>", "<Mean D=\"2\"></Mean>",
       ", \"Mean\" row 1: List index (0) out of bounds", nullptr},
      // Every number converts completely; a silent 0 would move every projection.
      {"Mean value", &kWorked, "0.52000,-1.25000", "0.3x981,-1.25000", ", \"Mean\" row 1: \"0.3x981\" is an invalid float",
       [](const TGTMBase& G) { EXPECT_EQ(G.D(), 2); }},
      {"Mean value on a second row", &kWorked, "0.52000,-1.25000", "0.52000\r\nabc",
       ", \"Mean\" row 2: \"abc\" is an invalid float", nullptr},
      {"empty SD value", &kWorked, "1.00000,0.75000", "1.00000,", ", \"SD\" row 1: \"\" is an invalid float",
       [](const TGTMBase& G) { EXPECT_EQ(static_cast<const TGTMFull&>(G).Mean()[2], -1.25); }},
      {"PC123 value", &kWorked, "0.40000,0.88000", "0.40000,x", ", \"PC123\" row 2: \"x\" is an invalid float", nullptr},
      {"weight", &kWorked, "0.00000,0.31000", "0.00000,1.1x391", ", \"Manifold\" row 1: \"1.1x391\" is an invalid float",
       [](const TGTMBase& G) { EXPECT_EQ(G.K(), 4); }},
      {"weight with two signs", &kWorked, "0.00000,-0.05000", "0.00000,--5", ", \"Manifold\" row 2: \"--5\" is an invalid float",
       nullptr},
      {"sigma with a decimal comma", &kWorked, "sigma=\"2.82000\"", "sigma=\"2,82\"",
       ", attribute \"sigma\" of \"Manifold\": \"2,82\" is an invalid float", nullptr},
      {"sigma absent", &kWorked, " sigma=\"2.82000\"", "",
       ", attribute \"sigma\" of \"Manifold\": \"\" is an invalid float", nullptr},
      // A width or precision that would divide by zero later is refused here.
      {"sigma 0", &kWorked, "sigma=\"2.82000\"", "sigma=\"0.00000\"",
       ", attribute \"sigma\" of \"Manifold\": \"0.00000\" is not a positive number",
       [](const TGTMBase& G) { EXPECT_EQ(G.M(), 2); }},
      {"negative sigma", &kWorked, "sigma=\"2.82000\"", "sigma=\"-2.82000\"",
       ", attribute \"sigma\" of \"Manifold\": \"-2.82000\" is not a positive number", nullptr},
      {"sigma Nan", &kWorked, "sigma=\"2.82000\"", "sigma=\"Nan\"",
       ", attribute \"sigma\" of \"Manifold\": \"Nan\" is not a positive number", nullptr},
      {"beta 0", &kWorked, "beta=\"3.21000\"", "beta=\"0.00000\"",
       ", attribute \"beta\" of \"Manifold\": \"0.00000\" is not a positive number",
       [](const TGTMBase& G) { EXPECT_EQ(G.Sigma(), 2.82); }},
      {"negative beta", &kWorked, "beta=\"3.21000\"", "beta=\"-1.00000\"",
       ", attribute \"beta\" of \"Manifold\": \"-1.00000\" is not a positive number", nullptr},
      {"beta +Inf", &kWorked, "beta=\"3.21000\"", "beta=\"+Inf\"",
       ", attribute \"beta\" of \"Manifold\": \"+Inf\" is not a positive number", nullptr},
      {"beta not a number", &kWorked, "beta=\"3.21000\"", "beta=\"3.2.1\"",
       ", attribute \"beta\" of \"Manifold\": \"3.2.1\" is an invalid float", nullptr},
      {"comment under the root", &kWorked, "  <LatentSamples>", "  <!-- note -->\r\n  <LatentSamples>",
       ", node 5 under \"GTM\": Invalid type cast (a comment is not an element)",
       [](const TGTMBase& G) {
         // Nodes under the root count from 1, so with Mean, SD, PC123 and the Manifold first, the
         // comment is node 5; the Manifold was read, but the walk stopped before LatentSamples.
         EXPECT_EQ(G.K(), 4);
         EXPECT_TRUE(G.MatX().empty());
       }},
      {"processing instruction under the root", &kWorked, "  <SD ", "  <?note x?>\r\n  <SD ",
       ", node 2 under \"GTM\": Invalid type cast (a processing instruction is not an element)", nullptr},
      {"text under the root", &kWorked, "</Mean>\r\n", "</Mean>\r\nstray\r\n",
       ", node 2 under \"GTM\": Invalid type cast (text is not an element)", nullptr},
      {"M beyond 32767", &kWorked, "M=\"2\"", "M=\"40000\"", ", \"Manifold\": M (40000) out of range 1..32767",
       [](const TGTMBase& G) {
         // M is stored and sigma read before the range check fails, so both hold their file values
         // after the failure.
         EXPECT_EQ(G.M(), 40000);
         EXPECT_EQ(G.Sigma(), 2.82);
       }},
      {"K beyond 32767", &kWorked, "K=\"4\"", "K=\"32768\"", ", \"Manifold\": K (32768) out of range 1..32767", nullptr},
      {"D beyond 32767", &kWorked, "<GTM D=\"2\"", "<GTM D=\"50000\"", ", \"Mean\": D (50000) out of range 1..32767",
       nullptr},
      {"negative D", &kWorked, "<GTM D=\"2\"", "<GTM D=\"-1\"", ", \"Mean\": D (-1) out of range 1..32767", nullptr},
      {"two root elements", &kWorked, "</GTM>\r\n", "</GTM>\r\n<GTM/>\r\n", ": not well-formed XML (2 root elements)",
       [](const TGTMBase& G) { EXPECT_EQ(G.N(), 0); }},
  };
  for (const FailCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // An empty From writes the base layout unchanged.
    const std::string P = ModelText(C.From.empty() ? *C.Base : Replace(*C.Base, C.From, C.To));
    TcGTM G;
    TGTMXML X;
    // Every message starts with the quoted path, followed by the case's own detail.
    EXPECT_EQ(ErrorText([&] { X.ReadGTMModel(G, P); }), "Model file \"" + P + "\"" + C.Where);
    // Cases with no Check rely on the message alone.
    if (C.Check) C.Check(G);
  }
}

TEST_P(ModelFile, SparseReaderFailures) {
  // Unlike the dense reader, the sparse reader refuses a size of 0 with a message, and reports the
  // Manifold sizes before any lattice is read. Without a Manifold, K is still 0 when LatentSamples
  // is reached.
  const FailCase Cases[] = {
      {"sigma not a number", &kMulti, "sigma=\"0.5\"", "sigma=\"abc\"",
       ", attribute \"sigma\" of \"Manifold\": \"abc\" is an invalid float",
       [](const TGTMBase& G) {
         // K and M are read before sigma fails, so both keep their file values.
         EXPECT_EQ(G.K(), 4);
         EXPECT_EQ(G.M(), 2);
       }},
      {"sigma absent", &kMulti, " sigma=\"0.5\"", "", ", attribute \"sigma\" of \"Manifold\": \"\" is an invalid float",
       nullptr},
      {"sigma 0", &kMulti, "sigma=\"0.5\"", "sigma=\"0\"",
       ", attribute \"sigma\" of \"Manifold\": \"0\" is not a positive number", nullptr},
      {"sigma -Inf", &kMulti, "sigma=\"0.5\"", "sigma=\"-Inf\"",
       ", attribute \"sigma\" of \"Manifold\": \"-Inf\" is not a positive number", nullptr},
      {"weight not a number", &kMulti, "0,0.31,-0.27", "0,abc,-0.27", ", \"Manifold\" row 1: \"abc\" is an invalid float",
       [](const TGTMBase& G) { EXPECT_EQ(G.W()[1][0], 0.0); }},
      {"empty weight", &kMulti, "0,0.31,-0.27", "0,,-0.27", ", \"Manifold\" row 1: \"\" is an invalid float", nullptr},
      {"lattice value", &kMulti, "0.33333,1.00000", "0.33333,+-1", ", \"LatentSamples\" row 3: \"+-1\" is an invalid float",
       nullptr},
      {"M of 0", &kMulti, "M=\"2\"", "M=\"0\"", ", \"Manifold\": M (0) out of range 1..32767",
       [](const TGTMBase& G) { EXPECT_TRUE(G.W().empty()); }},
      {"K of 0", &kMulti, "K=\"4\"", "K=\"0\"", ", \"Manifold\": K (0) out of range 1..32767", nullptr},
      {"D of 0", &kMulti, "<GTM D=\"2\"", "<GTM D=\"0\"", ", \"Manifold\": D (0) out of range 1..32767", nullptr},
      {"D beyond 32767", &kMulti, "<GTM D=\"2\"", "<GTM D=\"32768\"", ", \"Manifold\": D (32768) out of range 1..32767",
       nullptr},
      {"K beyond 32767", &kMulti, "K=\"4\"", "K=\"99999\"", ", \"Manifold\": K (99999) out of range 1..32767", nullptr},
      {"lattice without a Manifold", &kMulti, "  <Manifold D=\"2\" K=\"4\" M=\"2\" sigma=\"0.5\">0,0.31,-0.27\r\n0,-0.05,0.44\r\n</Manifold>\r\n",
       "", ", \"LatentSamples\": K (0) out of range 1..32767", nullptr},
      {"nIter absent", &kMulti, " nIter=\"12\"", "", ", attribute \"nIter\" of \"GTM\": \"\" is an invalid integer",
       [](const TGTMBase& G) { EXPECT_EQ(G.D(), 2); }},
      {"comment under the root", &kMulti, "</Manifold>\r\n", "</Manifold>\r\n<!---->\r\n",
       ", node 2 under \"GTM\": Invalid type cast (a comment is not an element)", nullptr},
      {"short lattice row", &kMulti, "1.00000,-1.00000\r\n</LatentTraits>", "1.00000\r\n</LatentTraits>",
       ", \"LatentTraits\" row 2: List index (1) out of bounds", nullptr},
  };
  for (const FailCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Every sparse case has a non-empty From, so Replace always applies.
    const std::string P = ModelText(Replace(*C.Base, C.From, C.To));
    TuGTMMN G;
    TGTMXML X;
    EXPECT_EQ(ErrorText([&] { X.ReadGTMModel(G, P); }), "Model file \"" + P + "\"" + C.Where);
    if (C.Check) C.Check(G);
  }
}

TEST_P(ModelFile, FileLayerFailuresOfEveryReader) {
  const std::string Missing = PathOf("none.xml");
  // Removing the "</SD>" line leaves SD unclosed, so the parser fails before any field is read.
  const std::string Broken = ModelText(Replace(kWorked, "</SD>\r\n", ""), "broken.xml");
  const std::string Empty = ModelText("", "empty.xml");
  const std::string BrokenPrefix = "Model file \"" + Broken + "\": not well-formed XML (";
  const std::string EmptyPrefix = "Model file \"" + Empty + "\": not well-formed XML (";
  // The three readers: dense into TcGTM, sparse into TuGTMMN, and options into TRGtmOptions; each
  // must report the same file-level failures.
  std::vector<std::function<void(const std::string&)>> Readers = {
      [](const std::string& P) {
        TcGTM G;
        TGTMXML X;
        X.ReadGTMModel(G, P);
      },
      [](const std::string& P) {
        TuGTMMN G;
        TGTMXML X;
        X.ReadGTMModel(G, P);
      },
      [](const std::string& P) {
        TRGtmOptions O;
        TGTMXML X;
        X.ReadGTMModel(O, P);
      },
  };
  for (size_t r = 0; r < Readers.size(); ++r) {
    SCOPED_TRACE(r);
    // A missing file gives a message with the path but without the "Model file" prefix.
    EXPECT_EQ(ErrorText([&] { Readers[r](Missing); }), "Unable to open file \"" + Missing + "\"");
    // rfind with position 0 returning 0 means the text starts with the prefix; the parser's own
    // detail after it is not fixed.
    EXPECT_EQ(ErrorText([&] { Readers[r](Broken); }).rfind(BrokenPrefix, 0), 0u);
    EXPECT_EQ(ErrorText([&] { Readers[r](Empty); }).rfind(EmptyPrefix, 0), 0u);
  }
  // The position of the fault is part of the text.
  const std::string Text = ErrorText([&] { Readers[0](Broken); });
  EXPECT_NE(Text.find("line "), std::string::npos) << Text;
}

// A size of 0 in the dense reader meets the models' own guards, which end the program.
TEST_P(ModelFile, DenseReaderZeroSizesEndTheProgram) {
  struct Case {
    const char* Name;
    std::string From, To, Message;
  };
  const Case Cases[] = {
      {"D", "<GTM D=\"2\"", "<GTM D=\"0\"", "ERROR TGTMFull.DimMean: input space dimension D not set."},
      {"M", "M=\"2\"", "M=\"0\"", "ERROR TGTMBase.DimW: input space dimension D and/or number of traits M not set."},
      {"K", "K=\"4\"", "K=\"0\"", "ERROR TGTMBase.DimMatX: number of samples K not set."},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string P = ModelText(Replace(kWorked, C.From, C.To));
    TcGTM G;
    TGTMXML X;
    // FatalGuardText returns the guard's message so the test can check which guard stopped the
    // read: D at Mean, M at W, K at MatX.
    EXPECT_EQ(FatalGuardText([&] { X.ReadGTMModel(G, P); }), C.Message);
  }
}

// ---------------------------------------------------------------------------------------
// The options reader

TEST_P(ModelFile, OptionsReaderMapsTheTypeAndReadsOnlyWhatTheTypeAllows) {
  struct Case {
    const char* Name;
    std::string TypeAttr;  // replaces Type="BISHOP"
    EGTMType Type;
    bool Classical;  // Preprocess and alpha read
  };
  // Matching is case sensitive: INCREMENTAL maps to BISHOP, lower case and unknown words give UNK,
  // and only the BISHOP results read Preprocess and alpha.
  const Case Cases[] = {
      {"BISHOP", "Type=\"BISHOP\"", BISHOP, true},
      {"INCREMENTAL", "Type=\"INCREMENTAL\"", BISHOP, true},
      {"MULTINOMIAL", "Type=\"MULTINOMIAL\"", MULTINOMIAL, false},
      {"lower case", "Type=\"bishop\"", UNK, false},
      {"other word", "Type=\"KOHONEN\"", UNK, false},
      {"empty", "Type=\"\"", UNK, false},
      {"absent", "", UNK, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Preprocess is changed to 3 so that a value read from the file can be told apart from the
    // starting value 7.
    const std::string P = ModelText(Replace(Replace(kWorked, "Type=\"BISHOP\"", C.TypeAttr), "Preprocess=\"1\"", "Preprocess=\"3\""));
    TRGtmOptions O;
    // Starting values: the type is always overwritten, Preprocess 7 and alpha -5 survive for
    // non-classical types, and nIter 77 survives every case although the file holds 12.
    O.SetGTMType(INCREMENTAL);
    O.SetPreprocess(7);
    O.SetAlpha(-5.0);
    O.SetNIter(77);
    TGTMXML X;
    X.ReadGTMModel(O, P);
    EXPECT_EQ(O.GTMType(), C.Type);
    EXPECT_EQ(O.Preprocess(), C.Classical ? 3 : 7);
    EXPECT_EQ(O.Alpha(), C.Classical ? 1.0 : -5.0);
    EXPECT_EQ(O.NSamples(), 4);
    EXPECT_EQ(O.NCenters(), 2);
    EXPECT_EQ(O.Sigma(), 2.82);
    EXPECT_EQ(O.NIter(), 77);
  }
}

TEST_P(ModelFile, OptionsReaderKeepsWhatTheFileDoesNotHold) {
  struct Case {
    const char* Name;
    std::string Bytes;
    int NSamples, NCenters;
    double Sigma, Alpha;
    int Preprocess;
  };
  // Without a Manifold, K, M, sigma and alpha keep their starting values and only Preprocess 2 is
  // read.
  const std::string NoManifold = kDecl + "<GTM D=\"2\" N=\"3\" Type=\"BISHOP\" nIter=\"12\" Preprocess=\"2\">\r\n" + kLattices;
  // The Manifold is present but alpha and Preprocess are gone, so those two keep their starting
  // values 0.5 and 4.
  const std::string Bare = Replace(Replace(kWorked, " alpha=\"1.00000\"", ""), " Preprocess=\"1\"", "");
  // The first "Manifold" in document order, at any depth below the root.
  const std::string Nested = kDecl +
                             "<GTM Type=\"BISHOP\"><Wrap><Manifold K=\"7\" M=\"3\" sigma=\"0.25\" alpha=\"4\">0</Manifold></Wrap>"
                             "<Manifold K=\"9\" M=\"9\" sigma=\"9\" alpha=\"9\">0</Manifold></GTM>\r\n";
  const Case Cases[] = {
      {"no Manifold", NoManifold, 11, 12, 0.125, 0.5, 2},
      {"no alpha, no Preprocess", Bare, 4, 2, 2.82, 0.5, 4},
      {"nested Manifold", Nested, 7, 3, 0.25, 4.0, 4},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string P = ModelText(C.Bytes);
    TRGtmOptions O;
    // Starting values that each case either keeps or replaces with the file's values.
    O.SetNSamples(11);
    O.SetNCenters(12);
    O.SetSigma(0.125);
    O.SetAlpha(0.5);
    O.SetPreprocess(4);
    TGTMXML X;
    X.ReadGTMModel(O, P);
    EXPECT_EQ(O.GTMType(), BISHOP);
    EXPECT_EQ(O.NSamples(), C.NSamples);
    EXPECT_EQ(O.NCenters(), C.NCenters);
    EXPECT_EQ(O.Sigma(), C.Sigma);
    EXPECT_EQ(O.Alpha(), C.Alpha);
    EXPECT_EQ(O.Preprocess(), C.Preprocess);
  }
}

TEST_P(ModelFile, OptionsReaderFailures) {
  struct Case {
    const char* Name;
    std::string From, To, Where;
    int NSamples;  // after the failure
  };
  // NSamples shows how far the reader got. It is 0 when the failure comes before the Manifold's K
  // is read, and 4 when K was read and a later attribute failed. The type is read first in every
  // case.
  const Case Cases[] = {
      {"Preprocess not an integer", "Preprocess=\"1\"", "Preprocess=\"one\"",
       ", attribute \"Preprocess\" of \"GTM\": \"one\" is an invalid integer", 0},
      {"K absent", " K=\"4\"", "", ", attribute \"K\" of \"Manifold\": \"\" is an invalid integer", 0},
      {"M not an integer", "M=\"2\"", "M=\"2x\"", ", attribute \"M\" of \"Manifold\": \"2x\" is an invalid integer", 4},
      {"sigma not a number", "sigma=\"2.82000\"", "sigma=\"2,82\"",
       ", attribute \"sigma\" of \"Manifold\": \"2,82\" is an invalid float", 4},
      {"alpha not a number", "alpha=\"1.00000\"", "alpha=\"one\"",
       ", attribute \"alpha\" of \"Manifold\": \"one\" is an invalid float", 4},
      {"sigma 0", "sigma=\"2.82000\"", "sigma=\"0.00000\"",
       ", attribute \"sigma\" of \"Manifold\": \"0.00000\" is not a positive number", 4},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string P = ModelText(Replace(kWorked, C.From, C.To));
    TRGtmOptions O;
    TGTMXML X;
    EXPECT_EQ(ErrorText([&] { X.ReadGTMModel(O, P); }), "Model file \"" + P + "\"" + C.Where);
    // The type is set from the file before any of the failing attributes is reached.
    EXPECT_EQ(O.GTMType(), BISHOP);
    EXPECT_EQ(O.NSamples(), C.NSamples);
  }
}

}  // namespace
