/*
 * Checks that TSafeFile, SaveFileSafely, AppendFileSafely, TStringList and CheckFolderWritable
 * either write the file or throw an ERunError that names the file and the system's reason, and
 * that after a failure the earlier bytes remain and no temporary file is left. Each test works in
 * a fresh folder made by the SafeFile fixture. Faults come from a TFaultyFileLayer put in place by
 * a TScopedFileLayer for one block; it limits the space left or makes open, fsync, close, rename
 * or truncate fail with a chosen errno. Other tests use a real read-only folder, a write-protected
 * file, /dev/full, the umask and a symbolic link.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "Platform/PlatformErrors.h"
#include "Platform/SafeFile.h"
#include "Platform/StringList.h"
#include "Platform/tests/FileFaults.h"

namespace fs = std::filesystem;

namespace {

// Gives the message of the ERunError that F throws, or "<no error>" when F returns; any other
// exception passes on to the test.
std::string ErrorText(const std::function<void()>& F) {
  try {
    F();
  } catch (const ERunError& E) {
    return E.what();
  }
  return "<no error>";
}

std::string ReadBytes(const fs::path& P) {
  std::ifstream F(P, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(F), {});
}

void WriteBytes(const fs::path& P, const std::string& Bytes) { std::ofstream(P, std::ios::binary) << Bytes; }

// Every "@" of Pattern replaced by Path.
std::string WithPath(std::string Pattern, const std::string& Path) {
  // The next search starts after the inserted path, so an "@" inside the path itself is never
  // replaced again and the loop always ends.
  for (size_t At = Pattern.find('@'); At != std::string::npos; At = Pattern.find('@', At + Path.size()))
    Pattern.replace(At, 1, Path);
  return Pattern;
}

class SafeFile : public ::testing::Test {
protected:
  void SetUp() override {
    // The test's name and the process id keep separate tests and parallel runs out of each other's
    // folders.
    Dir = fs::path(::testing::TempDir()) /
          ("safefile_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
           std::to_string(::getpid()));
    // Clears whatever an earlier crashed run left, so that FolderBytes sees only this test's
    // files.
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override {
    std::error_code Ec;
    // The error_code form never throws, so a folder that cannot be removed does not fail the test.
    fs::remove_all(Dir, Ec);
  }
  fs::path Dir;
};

// More than two of the writer's 1 MiB buffers, so that the disk fills before, between and
// after its flushes.
const std::string kBlock = [] {
  // Lines of 26 bytes are added until the size reaches 5 << 19 = 2 621 440: 100 825 lines, 2 621
  // 450 bytes.
  std::string S;
  while (S.size() < (size_t{5} << 19)) S += "0.12345,-6.78901,2.50000\r\n";
  return S;
}();
// Signed, so that the limits built from it, such as kSize - 1 and 2 * kSize - 1, are plain
// arithmetic.
const long long kSize = static_cast<long long>(kBlock.size());
const std::string kOld = "earlier block\r\n";

// One row of the table: the mode, the starting state, the fault set on the layer, the expected
// message and the target's expected contents afterwards.
struct WriteCase {
  const char* Name;
  TSafeFile::EMode Mode;
  bool OldFile;                                // the target holds kOld before
  // Empty when the case runs without faults.
  std::function<void(TFaultyFileLayer&)> Fault;
  std::string Error;                           // "@" stands for the file's name
  std::string After;                           // the target afterwards; "-" when absent
};

constexpr auto kReplace = TSafeFile::EMode::Replace;
constexpr auto kAppend = TSafeFile::EMode::Append;
// The message for ENOSPC; after WithPath the "@" holds the target's path.
const std::string kFull = "Unable to write file \"@\"\nNo space left on device";

TEST_F(SafeFile, FailuresLeaveTheEarlierFileAndNoTemporaryFile) {
  // From the append rows, the space limit counts the temporary copy of the block first and the
  // target second: with kSize + 10 bytes of space and truncate failing, the target ends as kOld
  // followed by the block's first 10 bytes.
  const WriteCase Cases[] = {
      {"new file", kReplace, false, nullptr, "<no error>", kBlock},
      {"over a file", kReplace, true, nullptr, "<no error>", kBlock},
      {"full at once", kReplace, true, [](auto& L) { L.SpaceLeft = 0; }, kFull, kOld},
      {"full after a byte", kReplace, true, [](auto& L) { L.SpaceLeft = 1; }, kFull, kOld},
      {"full after a buffer", kReplace, true, [](auto& L) { L.SpaceLeft = 1 << 20; }, kFull, kOld},
      {"full at the last byte", kReplace, true, [](auto& L) { L.SpaceLeft = kSize - 1; }, kFull, kOld},
      {"full, no earlier file", kReplace, false, [](auto& L) { L.SpaceLeft = 100; }, kFull, "-"},
      {"flush to disk fails", kReplace, true, [](auto& L) { L.FSyncErrno = EIO; },
       "Unable to write file \"@\"\nInput/output error", kOld},
      {"close fails", kReplace, true, [](auto& L) { L.CloseErrno = EIO; },
       "Unable to write file \"@\"\nInput/output error", kOld},
      {"rename fails", kReplace, true, [](auto& L) { L.RenameErrno = EBUSY; },
       "Unable to write file \"@\"\nDevice or resource busy", kOld},
      {"no file can be made", kReplace, true, [](auto& L) { L.OpenErrno = EDQUOT; },
       "Unable to create file \"@\"\nDisk quota exceeded", kOld},

      {"append", kAppend, true, nullptr, "<no error>", kOld + kBlock},
      {"append creates", kAppend, false, nullptr, "<no error>", kBlock},
      {"append, full in the temporary file", kAppend, true, [](auto& L) { L.SpaceLeft = kSize / 2; }, kFull, kOld},
      {"append, full after a byte of the block", kAppend, true, [](auto& L) { L.SpaceLeft = kSize + 1; }, kFull,
       kOld},
      {"append, full at its last byte", kAppend, true, [](auto& L) { L.SpaceLeft = 2 * kSize - 1; }, kFull, kOld},
      {"append creates, full", kAppend, false, [](auto& L) { L.SpaceLeft = kSize - 1; }, kFull, "-"},
      {"append, cannot be cut back", kAppend, true,
       [](auto& L) {
         // The first kSize bytes go to the temporary copy, so 10 bytes reach the target before the
         // disk is full.
         L.SpaceLeft = kSize + 10;
         L.TruncateErrno = EIO;
       },
       kFull + "\nThe file could not be cut back to its earlier 15 bytes: Input/output error; the part of the "
               "block written stays at its end.",
       kOld + kBlock.substr(0, 10)},
      {"append, file cannot be opened", kAppend, true, [](auto& L) { L.OpenErrno = EACCES; },
       "Unable to open file \"@\"\nPermission denied", kOld},
  };
  for (const WriteCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const fs::path P = Dir / "sol.xml";
    // Each case starts from no file, or from kOld when OldFile is set.
    fs::remove(P);
    if (C.OldFile) WriteBytes(P, kOld);
    TFaultyFileLayer Layer;
    if (C.Fault) C.Fault(Layer);
    {
      // The faults apply only inside this block; the folder is checked after it ends.
      TScopedFileLayer Use(Layer);
      EXPECT_EQ(ErrorText([&] {
                  TSafeFile F(P.string(), C.Mode);
                  // Two writes: one that stays in the buffer, one larger than it.
                  F.Write(std::string_view(kBlock).substr(0, 7));
                  F.Write(std::string_view(kBlock).substr(7));
                  F.Commit();
                }),
                WithPath(C.Error, P.string()));
    }
    // Every descriptor opened through the layer is closed again, on failure as well as on success.
    EXPECT_EQ(Layer.OpenFiles, 0);
    const auto Files = FolderBytes(Dir);
    if (C.After == "-") {
      // gtest builds the message only when the check fails, and then Files is not empty, so
      // begin() may be dereferenced.
      EXPECT_TRUE(Files.empty()) << Files.size() << " files, the first " << Files.begin()->first;
    } else {
      // An ASSERT stops the whole test, not just this case; the map is sorted by name and the
      // message names its last entry.
      ASSERT_EQ(Files.size(), 1u) << "a temporary file is left: " << std::prev(Files.end())->first;
      // Compared with == rather than EXPECT_EQ so that a failure prints only the size, not
      // megabytes of bytes.
      EXPECT_TRUE(Files.begin()->second == C.After) << "the file holds " << Files.begin()->second.size() << " bytes";
    }
  }
}

TEST_F(SafeFile, MissingFolderNamesTheFileAndTheReason) {
  const std::string P = (Dir / "missing" / "solZ.mat").string();
  const std::string Expected = WithPath("Unable to create file \"@\"\nNo such file or directory", P);
  EXPECT_EQ(ErrorText([&] { SaveFileSafely(P, "x"); }), Expected);
  EXPECT_EQ(ErrorText([&] { AppendFileSafely(P, "x"); }), Expected);
  EXPECT_TRUE(FolderBytes(Dir).empty());
}

TEST_F(SafeFile, ReadOnlyFolderKeepsItsFiles) {
  const std::string Old = (Dir / "sol.xml").string(), New = (Dir / "new.xml").string();
  WriteBytes(Old, kOld);
  TReadOnlyFolder ReadOnly(Dir.string());
  // Some systems cannot make such a folder, for instance when running as root; WhyNot then gives
  // the reason.
  if (!ReadOnly.WhyNot().empty()) GTEST_SKIP() << "cannot make a read-only folder here: " << ReadOnly.WhyNot();
  // A read-only mount refuses the existing file too; a folder without write permission
  // only the temporary file, which an append makes after it opened the file.
  const bool Mount = ReadOnly.Reason() == SystemErrorText(EROFS);
  const struct {
    const char* Name;
    std::function<void()> Write;
    std::string Error;
  } Cases[] = {
      {"replace", [&] { SaveFileSafely(Old, "new"); }, WithPath("Unable to create file \"@\"\n", Old)},
      {"new file", [&] { SaveFileSafely(New, "new"); }, WithPath("Unable to create file \"@\"\n", New)},
      {"append", [&] { AppendFileSafely(Old, "new"); },
       WithPath(Mount ? "Unable to open file \"@\"\n" : "Unable to write file \"@\"\n", Old)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The expected message is the case's prefix followed by the system's own text for the reason
    // the folder refuses writes.
    EXPECT_EQ(ErrorText(C.Write), C.Error + ReadOnly.Reason());
    // Each case leaves the folder exactly as it was: only sol.xml holding kOld.
    EXPECT_EQ(FolderBytes(Dir), (std::map<std::string, std::string>{{"sol.xml", kOld}}));
  }
}

// A file without write permission is refused as it would be when opened for writing,
// though its folder would let it be renamed over. Root writes through permissions: the
// writer then runs in a child process as a user without privileges.
TEST_F(SafeFile, WriteProtectedFileIsNotReplaced) {
  const std::string P = (Dir / "sol.xml").string();
  WriteBytes(P, kOld);
  ::chmod(P.c_str(), 0444);
  const std::string Expected = WithPath("Unable to create file \"@\"\nPermission denied", P);
  // Without root the 0444 mode alone refuses the write, so it runs in this process.
  if (::geteuid() != 0) {
    EXPECT_EQ(ErrorText([&] { SaveFileSafely(P, "new"); }), Expected);
  } else {
    const uid_t Nobody = 65534;
    // The unprivileged user must own the folder, so only the file's own mode can refuse the
    // replacement.
    if (::chown(Dir.c_str(), Nobody, Nobody) != 0 || ::chown(P.c_str(), Nobody, Nobody) != 0)
      GTEST_SKIP() << "chown: " << SystemErrorText(errno);
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      // _exit skips the test framework's cleanup in the child; exit code 2 means privileges could
      // not be dropped and becomes a skip below.
      if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0) ::_exit(2);
      ::_exit(ErrorText([&] { SaveFileSafely(P, "new"); }) == Expected ? 0 : 1);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    if (WEXITSTATUS(Status) == 2) GTEST_SKIP() << "cannot become another user";
    EXPECT_EQ(WEXITSTATUS(Status), 0) << "the child did not get: " << Expected;
  }
  EXPECT_EQ(FolderBytes(Dir), (std::map<std::string, std::string>{{"sol.xml", kOld}}));
}

// A device is written as it is: nothing is renamed over it and nothing is made beside it.
TEST_F(SafeFile, FullDeviceGivesTheSystemsReason) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Counting the entries of /dev before and after shows that no temporary file was made beside the
  // device.
  const auto Before = fs::directory_iterator("/dev");
  const size_t Count = static_cast<size_t>(std::distance(fs::begin(Before), fs::end(Before)));
  EXPECT_EQ(ErrorText([] { AppendFileSafely("/dev/full", kOld); }),
            "Unable to write file \"/dev/full\"\nNo space left on device");
  EXPECT_EQ(ErrorText([] { SaveFileSafely("/dev/full", kOld); }),
            "Unable to write file \"/dev/full\"\nNo space left on device");
  // The device is still a character device, so nothing was renamed over it.
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  const auto After = fs::directory_iterator("/dev");
  EXPECT_EQ(static_cast<size_t>(std::distance(fs::begin(After), fs::end(After))), Count);
}

TEST_F(SafeFile, NewFilesFollowTheUmaskReplacedOnesKeepTheirModeAndLinksStay) {
  // With mask 027 a new file made with mode 0666 gets 0666 & ~027 = 0640, as the two checks below
  // expect.
  const mode_t Saved = ::umask(027);
  SaveFileSafely((Dir / "new.xml").string(), "a");
  AppendFileSafely((Dir / "newZ.mat").string(), "a");
  WriteBytes(Dir / "old.xml", kOld);
  // 0604 is not a mode the mask would give, so finding it afterwards shows that the replaced file
  // kept its own mode.
  fs::permissions(Dir / "old.xml", fs::perms(0604));
  SaveFileSafely((Dir / "old.xml").string(), "b");
  ::umask(Saved);
  EXPECT_EQ(fs::status(Dir / "new.xml").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(Dir / "newZ.mat").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(Dir / "old.xml").permissions(), fs::perms(0604));
  EXPECT_EQ(ReadBytes(Dir / "old.xml"), "b");

  fs::create_directory(Dir / "real");
  WriteBytes(Dir / "real" / "m.xml", kOld);
  // The link target is relative to the link's own folder.
  fs::create_symlink("real/m.xml", Dir / "m.xml");
  SaveFileSafely((Dir / "m.xml").string(), "c");
  AppendFileSafely((Dir / "m.xml").string(), "d");
  EXPECT_TRUE(fs::is_symlink(Dir / "m.xml"));
  // Replace then append both went through the link to the real file: "c" followed by "d".
  EXPECT_EQ(ReadBytes(Dir / "real" / "m.xml"), "cd");
  // No temporary file is left beside the real file either.
  EXPECT_EQ(FolderBytes(Dir / "real").size(), 1u);
}

TEST_F(SafeFile, StringListSavesAndAppendsThroughIt) {
  const fs::path P = Dir / "runR.svm";
  TStringList L;
  L.Add("1 1:0.5 2:0.5");
  L.SaveToFile(P.string());
  TFaultyFileLayer Layer;
  // Five bytes are fewer than the 15-byte line "1 1:0.5 2:0.5\r\n", so both writes below fail.
  Layer.SpaceLeft = 5;
  {
    TScopedFileLayer Use(Layer);
    EXPECT_EQ(ErrorText([&] { L.SaveToFile(P.string()); }), WithPath(kFull, P.string()));
    EXPECT_EQ(ErrorText([&] { L.AppendToFile(P.string()); }), WithPath(kFull, P.string()));
  }
  // The failed save and append left the file as saved first, so this append makes exactly two
  // lines.
  L.AppendToFile(P.string());
  EXPECT_EQ(FolderBytes(Dir), (std::map<std::string, std::string>{{"runR.svm", "1 1:0.5 2:0.5\r\n1 1:0.5 2:0.5\r\n"}}));
}

TEST_F(SafeFile, FolderCheckLeavesNothingAndGivesTheReason) {
  TFaultyFileLayer Layer;
  Layer.OpenErrno = ENOSPC;
  const std::string P = (Dir / "sol.xml").string();
  {
    TScopedFileLayer Use(Layer);
    // Even the check's own file is refused through the same "Unable to create file" message.
    EXPECT_EQ(ErrorText([&] { CheckFolderWritable(P); }), WithPath("Unable to create file \"@\"\nNo space left on device", P));
  }
  EXPECT_EQ(ErrorText([&] { CheckFolderWritable(P); }), "<no error>");
  // Both the failing and the passing check leave no file behind.
  EXPECT_TRUE(FolderBytes(Dir).empty());
}

}  // namespace
