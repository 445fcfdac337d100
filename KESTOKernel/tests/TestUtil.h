#pragma once
// Small helpers shared by the kernel and engine tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include "KESTOKernel/numerics/utypes.h"

#include "Platform/FatalGuard.h"
#include "Platform/PlatformErrors.h"

// The text of the run-time failure raised by F, or "<no error>".
inline std::string ErrorText(const std::function<void()>& F) {
  try {
    F();
  } catch (const ERunError& E) {
    return E.what();
  }
  return "<no error>";
}

// Path of a file of the project's test material (testdata/).
inline std::string DataFile(const std::string& Rel) { return std::string(KESTO_DATA_DIR) + "/" + Rel; }

// The message of the fatal guard raised by Fn, or "<no exit>"; the exit code must be 1.
template <class F>
std::string FatalGuardText(F&& Fn) {
  try {
    Fn();
  } catch (const EFatalExit& E) {
    EXPECT_EQ(E.ExitCode, 1);
    return E.what();
  }
  return "<no exit>";
}

// Sets the C and the C++ global locale for its lifetime (e.g. "de_DE.UTF-8", whose decimal
// separator is ","), so that number texts can be shown not to follow it.
class TScopedLocale {
public:
  TScopedLocale() = default;
  TScopedLocale(const TScopedLocale&) = delete;
  TScopedLocale& operator=(const TScopedLocale&) = delete;
  ~TScopedLocale() { Restore(); }

  // Empty when Name is in force, else why not (then nothing was changed).
  std::string Set(const char* Name) {
    Restore();
    const std::string Before = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, Name)) return std::string("locale ") + Name + " is not installed";
    try {
      FSavedCpp = std::locale::global(std::locale(Name));
    } catch (const std::runtime_error&) {
      std::setlocale(LC_ALL, Before.c_str());
      return std::string("C++ locale ") + Name + " is not available";
    }
    FSavedC = Before;
    FActive = true;
    return "";
  }

  // Puts back the locales in force before Set; nothing when none is set.
  void Restore() {
    if (!FActive) return;
    FActive = false;
    std::locale::global(FSavedCpp);
    std::setlocale(LC_ALL, FSavedC.c_str());
  }

private:
  std::string FSavedC;
  std::locale FSavedCpp;
  bool FActive = false;
};

// Sets the locale Name through Scope, or skips the test when it is missing.
#define SET_LOCALE_OR_SKIP(Scope, Name)                                \
  do {                                                                 \
    const std::string LocaleWhyNot_ = (Scope).Set(Name);               \
    if (!LocaleWhyNot_.empty()) GTEST_SKIP() << LocaleWhyNot_;         \
  } while (0)

// A fresh empty folder in the temporary directory for the running test: Prefix, the test's
// name and the process id (parameterised names have their "/" replaced).
inline std::filesystem::path MakeTestDir(const std::string& Prefix) {
  const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string Tag = std::string(Info->name()) + "_" + std::to_string(::getpid());
  for (char& C : Tag)
    if (C == '/') C = '_';
  const std::filesystem::path Dir = std::filesystem::temp_directory_path() / (Prefix + Tag);
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);
  return Dir;
}

// A test fixture with a fresh empty folder of its own (MakeTestDir), removed afterwards.
class TTempDirTest : public ::testing::Test {
protected:
  explicit TTempDirTest(std::string Prefix) : FPrefix(std::move(Prefix)) {}
  void SetUp() override { Dir = MakeTestDir(FPrefix); }
  void TearDown() override {
    std::error_code Ec;
    std::filesystem::remove_all(Dir, Ec);
  }
  // The path of Name in the folder.
  std::string P(const std::string& Name) const { return (Dir / Name).string(); }
  // Writes Text as the file Name of the folder and returns its path.
  std::string Copy(const std::string& Name, const std::string& Text) const;

  std::filesystem::path Dir;

private:
  std::string FPrefix;
};

// ---------------------------------------------------------------------------------------
// Files

// The bytes of a file ("" when it does not open).
inline std::string ReadBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// Creates or replaces the file with exactly these bytes.
inline void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary);
  Out << Bytes;
}

inline std::string TTempDirTest::Copy(const std::string& Name, const std::string& Text) const {
  WriteBytes(P(Name), Text);
  return P(Name);
}

// Writes Bytes as the file Name of this test process's own temp folder (other test
// processes, of this tree or another, may run at the same time) and returns its path.
// The folder goes when the process ends.
inline const std::filesystem::path& ProcessTempDir() {
  struct TDir {
    std::filesystem::path Path =
        std::filesystem::path(::testing::TempDir()) / ("kesto_tests_" + std::to_string(::getpid()));
    TDir() { std::filesystem::create_directories(Path); }
    ~TDir() {
      std::error_code Ec;
      std::filesystem::remove_all(Path, Ec);
    }
  };
  static const TDir Dir;
  return Dir.Path;
}

inline std::string TempFile(const std::string& Name, const std::string& Bytes) {
  const std::string Path = (ProcessTempDir() / Name).string();
  WriteBytes(Path, Bytes);
  return Path;
}

// A file written with CR LF split into its lines; a missing final CR LF shows as a last
// line "<open>".
inline std::vector<std::string> CrLfLines(const std::string& Path) {
  const std::string Text = ReadBytes(Path);
  std::vector<std::string> Lines;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    const size_t End = Text.find("\r\n", Pos);
    if (End == std::string::npos) {
      Lines.push_back("<open>");
      break;
    }
    Lines.push_back(Text.substr(Pos, End - Pos));
    Pos = End + 2;
  }
  return Lines;
}

// A file of the engine tests' own material: Trelvo/tests/data/Rel.
inline std::string EngineData(const std::string& Rel) {
  return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "Trelvo" / "tests" / "data" / Rel)
      .string();
}

// S with its only occurrence of From replaced by To; a From that is missing or not unique
// fails the test.
inline std::string Replace(const std::string& S, const std::string& From, const std::string& To) {
  const size_t P = S.find(From);
  EXPECT_NE(P, std::string::npos) << From;
  EXPECT_EQ(S.find(From, P + 1), std::string::npos) << "not unique: " << From;
  if (P == std::string::npos) return S;
  return S.substr(0, P) + To + S.substr(P + From.size());
}

// ---------------------------------------------------------------------------------------
// Values

// Equal as stored: every bit, so NaN matches the same NaN and the sign of a zero counts.
inline bool SameBits(double A, double B) { return std::memcmp(&A, &B, sizeof A) == 0; }
inline bool SameBits(const TVector& A, const TVector& B) {
  return A.size() == B.size() && (A.empty() || std::memcmp(A.data(), B.data(), A.size() * sizeof(double)) == 0);
}
inline bool SameBits(const TMatrix& A, const TMatrix& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (!SameBits(A[i], B[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------------------
// Expected texts

// The opening and closing lines of a titled numeric text block.
inline std::string MatOpening(const std::string& Title) { return "*.*.*.*.*/ " + Title + " \\*.*.*.*.*"; }
inline std::string MatClosing(const std::string& Title) { return ".*.*.*.*.\\ " + Title + " /.*.*.*.*."; }

inline const std::string kXmlDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// The two lattices of the worked model files (K 4, M 2) and the closing root tag.
inline const std::string kWorkedLattices =
    "  <LatentSamples>-1.00000,0.23607\r\n"
    "-0.33333,-1.00000\r\n"
    "0.33333,1.00000\r\n"
    "1.00000,-0.23607\r\n"
    "</LatentSamples>\r\n"
    "  <LatentTraits>-1.00000,1.00000\r\n"
    "1.00000,-1.00000\r\n"
    "</LatentTraits>\r\n"
    "</GTM>\r\n";

// A classical model file whose attribute count is 0.
inline const std::string kZeroSizeModel = kXmlDecl +
    "<GTM D=\"0\" N=\"3\" Type=\"BISHOP\" nIter=\"12\" Preprocess=\"1\">\r\n"
    "  <Mean D=\"0\">0.50000\r\n"
    "</Mean>\r\n"
    "  <Manifold D=\"0\" K=\"4\" M=\"2\" beta=\"1.00000\" alpha=\"1.00000\" sigma=\"1.00000\">0.00000\r\n"
    "</Manifold>\r\n"
    "</GTM>\r\n";

// A stored sparse model of the given type ("MULTINOMIAL", or one of no known type): D 4,
// K 4, M 2, width 0.5.
inline std::string SparseModelOfType(const std::string& Type) {
  return kXmlDecl + "<GTM D=\"4\" N=\"3\" Type=\"" + Type + "\" nIter=\"5\">\r\n" +
         "  <Manifold D=\"4\" K=\"4\" M=\"2\" sigma=\"0.50000\">0.00000,0.40000,0.10000\r\n"
         "0.00000,0.30000,0.20000\r\n"
         "0.00000,0.20000,0.30000\r\n"
         "0.00000,0.10000,0.40000\r\n"
         "</Manifold>\r\n" +
         kWorkedLattices;
}

// The worked layout of a classical model file: D 2, N 3, NIter 12, IStd 1, K 4, M 2.
inline const std::string kWorkedClassicModel = kXmlDecl +
    "<GTM D=\"2\" N=\"3\" Type=\"BISHOP\" nIter=\"12\" Preprocess=\"1\">\r\n"
    "  <Mean D=\"2\">0.52000,-1.25000\r\n"
    "</Mean>\r\n"
    "  <SD D=\"2\">1.00000,0.75000\r\n"
    "</SD>\r\n"
    "  <PC123 D=\"2\">0.91000,-0.12000,0.00300\r\n"
    "0.40000,0.88000,-0.01000\r\n"
    "</PC123>\r\n"
    "  <Manifold D=\"2\" K=\"4\" M=\"2\" beta=\"3.21000\" alpha=\"1.00000\" "
    "sigma=\"2.82000\">0.00000,0.31000,-0.27000\r\n"
    "0.00000,-0.05000,0.44000\r\n"
    "</Manifold>\r\n" +
    kWorkedLattices;

