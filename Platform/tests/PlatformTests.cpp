/*
 * Tests the platform layer's small services. These cover string lists written with CRLF breaks, a
 * line reader that accepts every break kind, floating-point flags turned into failure texts (also
 * from worker threads), fatal exits that unwind, locale-free system reasons, the folder probe, the
 * progress and message hooks with digit grouping, and the seeded random source. Failures are
 * compared by their exact text through ErrorText.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Platform/FPGuard.h"
#include "Platform/FatalGuard.h"
#include "Platform/FileReader.h"
#include "Platform/Parallel.h"
#include "Platform/PendingMessages.h"
#include "Platform/PlatformErrors.h"
#include "Platform/Progress.h"
#include "Platform/Random.h"
#include "Platform/SafeFile.h"
#include "Platform/StringList.h"

namespace {

// The name is joined straight onto the framework's temporary folder, with no separator added.
std::string TempPath(const std::string& Name) {
  return (std::string(::testing::TempDir()) + "platform_" + Name);
}

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// next line reads them.
void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
}

std::string ReadBytes(const std::string& Path) {
  std::ifstream F(Path, std::ios::binary);
  std::stringstream S;
  S << F.rdbuf();
  return S.str();
}

// Only ERunError is turned into text; any other exception, such as std::bad_alloc, passes on to
// the test.
std::string ErrorText(const std::function<void()>& F) {
  try {
    F();
  } catch (const ERunError& E) {
    return E.what();
  }
  return "<no error>";
}

// Add returns the new line's index, and an empty line still takes one. Saving twice leaves one
// copy, so SaveToFile replaces the file, while AppendToFile adds to it or creates it when missing.
TEST(StringList, SaveReplacesAndAppendAppends) {
  const std::string P = TempPath("sl.txt");
  TStringList L;
  EXPECT_EQ(L.Add("a"), 0);
  EXPECT_EQ(L.Add(""), 1);
  L.Add("c");
  L.SaveToFile(P);
  EXPECT_EQ(ReadBytes(P), "a\r\n\r\nc\r\n");
  L.SaveToFile(P);
  EXPECT_EQ(ReadBytes(P), "a\r\n\r\nc\r\n");
  L.Clear();
  L.Add("d");
  L.AppendToFile(P);
  EXPECT_EQ(ReadBytes(P), "a\r\n\r\nc\r\nd\r\n");
  std::remove(P.c_str());
  L.AppendToFile(P);  // creates
  EXPECT_EQ(ReadBytes(P), "d\r\n");
}

// Both ends are checked, and the message carries the index as it was given, negative included.
TEST(StringList, IndexOutsideRaisesListIndexText) {
  TStringList L;
  L.Add("x");
  EXPECT_EQ(ErrorText([&] { (void)L[1]; }), "List index (1) out of bounds");
  EXPECT_EQ(ErrorText([&] { (void)L[-1]; }), "List index (-1) out of bounds");
}

// The failure text has two lines: the quoted file name, then the system's reason.
TEST(StringList, SaveToUncreatableFileRaises) {
  TStringList L;
  L.Add("x");
  EXPECT_EQ(ErrorText([&] { L.SaveToFile("/nonexistent-dir/f.txt"); }),
            "Unable to create file \"/nonexistent-dir/f.txt\"\nNo such file or directory");
}

TEST(StringList, OnChangeSeesEveryAdd) {
  TStringList L;
  int Seen = 0;
  // The hook receives the list after each Add, so Seen ends as the count after the last one.
  L.SetOnChange([&](const TStringList& S) { Seen = S.Count(); });
  L.Add("a");
  L.Add("b");
  EXPECT_EQ(Seen, 2);
}

// Name also names the temporary file and the instantiated test.
struct LineCase {
  const char* Name;
  std::string Bytes;
  std::vector<std::string> Lines;
};

class FileReaderLines : public ::testing::TestWithParam<LineCase> {};

// After Eof, one more ReadLn gives an empty string, and Reset rewinds so a second pass yields the
// same lines.
TEST_P(FileReaderLines, SplitsAtEveryBreakKind) {
  const auto& C = GetParam();
  const std::string P = TempPath(std::string("fr_") + C.Name);
  WriteBytes(P, C.Bytes);
  TFileReader R(P);
  std::vector<std::string> Got;
  while (!R.Eof()) Got.push_back(R.ReadLn());
  EXPECT_EQ(Got, C.Lines);
  EXPECT_EQ(R.ReadLn(), "");
  R.Reset();
  std::vector<std::string> Again;
  while (!R.Eof()) Again.push_back(R.ReadLn());
  EXPECT_EQ(Again, C.Lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileReaderLines,
    ::testing::Values(LineCase{"empty", "", {}}, LineCase{"nobreak", "a b", {"a b"}},
                      LineCase{"lf", "a\nb\n", {"a", "b"}}, LineCase{"crlf", "a\r\nb\r\n", {"a", "b"}},
                      LineCase{"cr", "a\rb", {"a", "b"}}, LineCase{"emptylast", "a\n\n", {"a", ""}},
                      LineCase{"lfcr", "a\n\rb", {"a", "", "b"}},
                      LineCase{"onlybreak", "\r\n", {""}}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(FileReader, CrLfAcrossBufferBoundaryIsOneBreak) {
  const std::string P = TempPath("fr_boundary");
  // The CR is byte 65536 and the LF the next one, so a reader filling 65536 bytes at a time sees
  // them in separate fills, yet they must make one break.
  std::string Long((1 << 16) - 1, 'x');
  WriteBytes(P, Long + "\r\nend");
  TFileReader R(P);
  EXPECT_EQ(R.ReadLn(), Long);
  EXPECT_EQ(R.ReadLn(), "end");
  EXPECT_TRUE(R.Eof());
}

TEST(FileReader, MissingFileRaisesNamingIt) {
  // Unlike the writer's failure, this text has no second line with a reason.
  EXPECT_EQ(ErrorText([] { TFileReader R("/no/such/file.svm"); }),
            "Unable to open file \"/no/such/file.svm\"");
}

TEST(FPGuard, FlagsBecomeTheFailureTexts) {
  // Volatile operands keep each operation at run time, so its flag is really raised where FPCheck
  // looks.
  volatile double Zero = 0.0, One = 1.0, Big = 1e308;
  volatile double Sink;
  // Starts from clear flags so that nothing left by earlier tests is reported here.
  FPClear();
  EXPECT_EQ(ErrorText([&] { Sink = One / Zero; FPCheck(); }), SZeroDivide);
  EXPECT_EQ(ErrorText([&] { Sink = Zero / Zero; FPCheck(); }), SInvalidOp);
  EXPECT_EQ(ErrorText([&] { Sink = Big * 10.0; FPCheck(); }), SOverflow);
  EXPECT_EQ(ErrorText([&] { Sink = std::sqrt(-One); FPCheck(); }), SInvalidOp);
  EXPECT_EQ(ErrorText([&] { FPCheckNaN(NAN); }), SInvalidOp);
  // underflow is silent, and a raised failure leaves the flags clear
  EXPECT_EQ(ErrorText([&] { Sink = 1e-300 * 1e-300; FPCheck(); }), "<no error>");
  (void)Sink;
}

TEST(FPGuard, WorkerThreadFlagsReachTheCaller) {
  std::vector<double> V(100000, 1.0);
  V[77777] = 0.0;
  std::vector<double> Out(V.size());
  FPClear();
  // The work estimate of 1 << 30 asks for a full team, so element 77777's division by zero happens
  // on some thread, yet it shows in this thread's check.
  ParallelFor(0, static_cast<int>(V.size()) - 1, 1L << 30, [&](int i) { Out[i] = 1.0 / V[i]; });
  EXPECT_EQ(ErrorText([] { FPCheck(); }), SZeroDivide);
  // A clean second call after the check must raise nothing, which shows the earlier flag was
  // cleared and not carried over. It also overwrites every output.
  ParallelChunks(0, static_cast<int>(V.size()) - 1, 1L << 30, [&](int From, int To) {
    for (int i = From; i <= To; ++i) Out[i] = 2.0;
  });
  EXPECT_EQ(ErrorText([] { FPCheck(); }), "<no error>");
  for (double X : Out) ASSERT_EQ(X, 2.0);
}

// FatalError unwinds like an exception, destroying the probe on the way. ReportFatal prints the
// message with a newline to standard error and returns the exit code.
TEST(FatalGuard, UnwindsWithMessageAndExitCodeOne) {
  struct TProbe {
    bool& Destroyed;
    ~TProbe() { Destroyed = true; }
  };
  bool Destroyed = false;
  try {
    TProbe P{Destroyed};
    FatalError("ERROR boom");
  } catch (const EFatalExit& E) {
    EXPECT_TRUE(Destroyed) << "the objects on the way are destroyed";
    EXPECT_STREQ(E.what(), "ERROR boom");
    EXPECT_EQ(E.ExitCode, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReportFatal(E), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR boom\n");
    return;
  }
  FAIL() << "FatalError returned";
}

TEST(FatalGuard, IsNotCaughtAsARunTimeFailure) {
  // A handler that catches the run-time failures to add context must let it through.
  std::string Caught;
  try {
    try {
      FatalError("ERROR boom");
    } catch (const std::exception& E) {
      Caught = std::string("run-time: ") + E.what();
    }
  } catch (const EFatalExit& E) {
    Caught = std::string("fatal: ") + E.what();
  }
  EXPECT_EQ(Caught, "fatal: ERROR boom");
}

TEST(PlatformErrors, SystemReasonIsEnglishInAnyLocale) {
  // The name is copied because a later setlocale call may overwrite the buffer that this pointer
  // refers to.
  const char* Saved = std::setlocale(LC_ALL, nullptr);
  const std::string Restore = Saved ? Saved : "C";
  // If that locale is missing the call fails and the checks run in the current locale.
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // when installed: strerror would answer in German
  EXPECT_EQ(SystemErrorText(ENOSPC), "No space left on device");
  EXPECT_EQ(SystemErrorText(EACCES), "Permission denied");
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  std::setlocale(LC_ALL, Restore.c_str());
}

TEST(SafeFile, FolderCheckNamesTheFileAndTheReason) {
  // CheckFolderWritable takes a file's path, probes that file's folder and leaves nothing behind.
  // A missing folder gives ENOENT and, for non-root users, a read-and-enter-only folder gives
  // EACCES.
  const std::string Dir = TempPath("probe-dir");
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directory(Dir);
  EXPECT_EQ(ErrorText([&] { CheckFolderWritable(Dir + "/sol.xml"); }), "<no error>");
  EXPECT_TRUE(std::filesystem::is_empty(Dir)) << "the probe is removed";
  EXPECT_EQ(ErrorText([&] { CheckFolderWritable(Dir + "/missing/sol.xml"); }),
            "Unable to create file \"" + Dir + "/missing/sol.xml\"\nNo such file or directory");
  if (geteuid() != 0) {  // root writes into read-only folders
    std::filesystem::permissions(Dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(ErrorText([&] { CheckFolderWritable(Dir + "/sol.xml"); }),
              "Unable to create file \"" + Dir + "/sol.xml\"\nPermission denied");
    // Write permission is restored so that remove_all can empty the folder.
    std::filesystem::permissions(Dir, std::filesystem::perms::owner_all);
  }
  std::filesystem::remove_all(Dir);
}

TEST(Progress, HookSeesThePhasesAndCountsAreGrouped) {
  // With no hook set, ProgressWanted is false and ReportProgress does nothing. Clearing the hook
  // returns to that state, so "after" is not seen.
  EXPECT_FALSE(ProgressWanted());
  ReportProgress("nobody listens");
  std::vector<std::string> Seen;
  SetProgressHook([&](const std::string& P) { Seen.push_back(P); });
  EXPECT_TRUE(ProgressWanted());
  ReportProgress("reading rows " + GroupedCount(12000));
  SetProgressHook(nullptr);
  ReportProgress("after");
  EXPECT_EQ(Seen, std::vector<std::string>{"reading rows 12 000"});
  // Groups of three digits are split by spaces, the sign stays in front, and the most negative
  // value is grouped without overflowing.
  const std::pair<long long, const char*> Cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1 000"}, {32767, "32 767"}, {1234567, "1 234 567"}, {-4500, "-4 500"},
      {std::numeric_limits<long long>::min(), "-9 223 372 036 854 775 808"}};
  for (const auto& [N, Text] : Cases) EXPECT_EQ(GroupedCount(N), Text) << N;
}

TEST(PendingMessages, HookIsCalledAndDefaultIsNoOp) {
  ProcessMessages();
  int Calls = 0;
  SetProcessMessagesHook([&] { ++Calls; });
  ProcessMessages();
  ProcessMessages();
  EXPECT_EQ(Calls, 2);
  // Puts the default no-op back for the tests that follow.
  SetProcessMessagesHook(nullptr);
}

TEST(Random, Mt19937SeededWithZero) {
  RandomSeed(0);
  // First outputs of MT19937 initialised with seed 0.
  EXPECT_EQ(RandomU32(), 2357136044u);
  EXPECT_EQ(RandomU32(), 2546248239u);
  RandomSeed(0);
  // Reseeding repeats the sequence, and RandomReal is that same output divided by 2^32, so it lies
  // in [0, 1).
  EXPECT_EQ(RandomReal(), 2357136044.0 / 4294967296.0);
  double Next = RandomReal();
  EXPECT_EQ(Next, 2546248239.0 / 4294967296.0);
}

}  // namespace
