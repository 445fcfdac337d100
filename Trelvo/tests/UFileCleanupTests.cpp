/*
 * Tests ReplaceFileExt's naming rule and FileCleanup, which removes earlier result files named
 * from a base and a fixed list of suffixes, logging a warning line for each and processing pending
 * messages before the file goes. Each fixture test gets its own empty temporary folder and a
 * message hook that records the last log line and whether the announced file still existed at that
 * moment. The cases cover absent files, processing order, partial sets, folder and empty bases,
 * missing folders, failures that stop the run, permissions (as root through an unprivileged child)
 * and a comma-decimal locale.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KESTOKernel/tests/TestUtil.h"
#include "Platform/PendingMessages.h"
#include "Trelvo/UFileCleanup.h"

namespace fs = std::filesystem;

namespace {

// One ReplaceFileExt case: the base and suffix passed in and the exact name expected back.
struct NameCase {
  const char* Base;
  const char* Suffix;
  const char* Name;
};

// Only the last extension after the final separator is dropped: "mols.tar.gz" + "R.mat" gives
// "mols.tarR.mat". A name that is just a leading dot keeps it (".set" gives ".setR.mat"), a dot in
// a folder is not an extension, and backslash, slash and a drive colon all end the folder part.
const NameCase NameCases[] = {
    // Windows forms
    {"C:\\runs\\mols", "R.svm", "C:\\runs\\molsR.svm"},
    {"C:\\runs\\mols.svm", "R.svm", "C:\\runs\\molsR.svm"},
    {"C:\\runs\\mols.svm", "Prj.mat", "C:\\runs\\molsPrj.mat"},
    {"C:\\runs\\mols.svm", ".xml", "C:\\runs\\mols.xml"},
    {"C:\\runs\\.set", "R.mat", "C:\\runs\\.setR.mat"},
    {"C:\\runs\\", "R.mat", "C:\\runs\\R.mat"},
    {"C:\\run.s\\mols", "R.mat", "C:\\run.s\\molsR.mat"},
    {"C:mols.svm", "R.mat", "C:molsR.mat"},
    {"C:", "R.mat", "C:R.mat"},
    {"C:.set", "R.mat", "C:.setR.mat"},
    {"\\\\server\\share\\mols.v2.svm", "WPhi3D.mat", "\\\\server\\share\\mols.v2WPhi3D.mat"},
    {"C:/runs\\mixed/mols.svm", "R.svm", "C:/runs\\mixed/molsR.svm"},
    // POSIX forms
    {"/home/u/runs/mols", "R.svm", "/home/u/runs/molsR.svm"},
    {"/home/u/runs/mols.svm", "R.svm", "/home/u/runs/molsR.svm"},
    {"/home/u/run.s/mols", "R.svm", "/home/u/run.s/molsR.svm"},
    {"/home/u/.set", "R.svm", "/home/u/.setR.svm"},
    {"runs/", "R.mat", "runs/R.mat"},
    {"./mols", "R.mat", "./molsR.mat"},
    {"../mols.svm", "R.mat", "../molsR.mat"},
    // Plain names
    {"", "R.mat", "R.mat"},
    {".set", "R.mat", ".setR.mat"},
    {".a.b", "R.mat", ".aR.mat"},
    {"mols", "R.mat", "molsR.mat"},
    {"mols.", "R.mat", "molsR.mat"},
    {"mols.tar.gz", "R.mat", "mols.tarR.mat"},
    {"mols.svm", "", "mols"},
};

TEST(ReplaceFileExt, NamingRule) {
  for (const NameCase& C : NameCases)
    EXPECT_EQ(ReplaceFileExt(C.Base, C.Suffix), C.Name) << "\"" << C.Base << "\" + \"" << C.Suffix << "\"";
}

// The order of this list is the order FileCleanup is expected to log and remove in, whatever order
// the files were created in.
const char* const Suffixes[] = {"R.mat",      "R.svm",      "Prj.mat",      "WPhi.mat",  "PC123.mat",
                                "WPhi3D.mat", "Ztrain.mat", "Z3Dtrain.mat", "Ztest.mat", "Z3Dtest.mat"};

// Binary mode, so the CRLF text is written unchanged on any platform.
void Touch(const fs::path& P, const std::string& Text = "old run\r\n") {
  std::ofstream F(P, std::ios::binary);
  F << Text;
}

// A fresh folder per test, with the pending-messages hook recording what the log held
// and whether the file just announced was still on disk when the window got control.
class FileCleanupTest : public ::testing::Test {
protected:
  void SetUp() override {
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    Dir = fs::temp_directory_path() /
          ("kesto_cleanup_" + std::to_string(::getpid()) + "_" + Info->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    Base = (Dir / "mols.svm").string();
    // The hook runs whenever FileCleanup processes messages, so each snapshot is the log's last
    // line at that moment, or empty if the log has none.
    SetProcessMessagesHook([this] {
      Snapshots.push_back(Log.Count() > 0 ? Log[Log.Count() - 1] : std::string());
      const std::string& Last = Snapshots.back();
      const std::string Prefix = "WARNING: File ";
      if (Last.rfind(Prefix, 0) == 0) {
        // The path is the line minus "WARNING: File " and " is deleted"; ERROR lines fail the
        // prefix test, so StillThere only counts announced deletions.
        const std::string Name = Last.substr(Prefix.size(), Last.size() - Prefix.size() - std::string(" is deleted").size());
        StillThere.push_back(fs::exists(Name));
      }
    });
  }
  void TearDown() override {
    SetProcessMessagesHook(nullptr);
    std::error_code Ec;
    // The undeletable-file test makes the folder read-only; owner rights come back first so
    // remove_all can empty it, and the error_code forms keep teardown from throwing.
    fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add, Ec);
    fs::remove_all(Dir, Ec);
  }
  // Because Base is Dir/mols.svm, this equals ReplaceFileExt(Base, Suffix), the name FileCleanup
  // looks for.
  std::string Name(const char* Suffix) const { return (Dir / ("mols" + std::string(Suffix))).string(); }
  std::string Deleted(const char* Suffix) const { return "WARNING: File " + Name(Suffix) + " is deleted"; }

  fs::path Dir;
  std::string Base;
  TStringList Log;
  std::vector<std::string> Snapshots;
  std::vector<bool> StillThere;
};

// With nothing to remove, the existing line stays alone and the hook is never called.
TEST_F(FileCleanupTest, NoEarlierFiles) {
  Log.Add("first driver line");
  FileCleanup(Base, Log);
  ASSERT_EQ(Log.Count(), 1);
  EXPECT_TRUE(Snapshots.empty());
  EXPECT_TRUE(fs::is_empty(Dir));
}

TEST_F(FileCleanupTest, AllTenInOrderAndOthersKept) {
  for (const char* S : Suffixes) Touch(Name(S));
  // Never removed: the model file and the data-coordinate files (plain appending).
  const std::vector<std::string> Kept = {(Dir / "mols.xml").string(), Base + "Z.mat", Base + "Z3D.mat", Base};
  for (const auto& K : Kept) Touch(K);

  FileCleanup(Base, Log);
  ASSERT_EQ(Log.Count(), 10);
  for (int I = 0; I < 10; ++I) {
    EXPECT_EQ(Log[I], Deleted(Suffixes[I]));
    EXPECT_FALSE(fs::exists(Name(Suffixes[I]))) << Suffixes[I];
  }
  // Messages are processed after each line, before its file goes.
  ASSERT_EQ(Snapshots.size(), 10u);
  for (int I = 0; I < 10; ++I) EXPECT_EQ(Snapshots[I], Log[I]);
  // True for all ten: each file was still on disk when its line was shown.
  EXPECT_EQ(StillThere, std::vector<bool>(10, true));
  for (const auto& K : Kept) EXPECT_TRUE(fs::exists(K)) << K;
}

TEST_F(FileCleanupTest, SomePresent) {
  const char* Present[] = {"Z3Dtest.mat", "R.svm", "PC123.mat"};
  for (const char* S : Present) Touch(Name(S));
  FileCleanup(Base, Log);
  const std::vector<std::string> Expected = {Deleted("R.svm"), Deleted("PC123.mat"), Deleted("Z3Dtest.mat")};
  EXPECT_EQ(Log.Lines(), Expected);
  EXPECT_TRUE(fs::is_empty(Dir));
}

// A base ending in a separator has no name part, so each result is the folder followed by the bare
// suffix.
TEST_F(FileCleanupTest, BaseEndingWithSeparatorLooksInsideTheFolder) {
  fs::create_directories(Dir / "out");
  Touch(Dir / "out" / "R.svm");
  Touch(Dir / "out" / "WPhi.mat");
  const std::string FolderBase = (Dir / "out").string() + "/";
  FileCleanup(FolderBase, Log);
  const std::vector<std::string> Expected = {"WARNING: File " + FolderBase + "R.svm is deleted",
                                             "WARNING: File " + FolderBase + "WPhi.mat is deleted"};
  EXPECT_EQ(Log.Lines(), Expected);
  EXPECT_TRUE(fs::is_empty(Dir / "out"));
}

TEST_F(FileCleanupTest, DottedFolderAndEmptyBase) {
  fs::create_directories(Dir / "run.s");
  Touch(Dir / "run.s" / "molsPrj.mat");
  FileCleanup((Dir / "run.s" / "mols").string(), Log);
  ASSERT_EQ(Log.Count(), 1);
  EXPECT_EQ(Log[0], "WARNING: File " + (Dir / "run.s" / "molsPrj.mat").string() + " is deleted");

  // An empty base names the files in the current folder.
  Log.Clear();
  Touch(Dir / "R.mat");
  Touch(Dir / "Ztest.mat");
  // The empty base resolves against the current folder, so it is pointed at Dir and set back
  // afterwards.
  const fs::path Saved = fs::current_path();
  fs::current_path(Dir);
  FileCleanup("", Log);
  fs::current_path(Saved);
  const std::vector<std::string> Expected = {"WARNING: File R.mat is deleted", "WARNING: File Ztest.mat is deleted"};
  EXPECT_EQ(Log.Lines(), Expected);
  EXPECT_FALSE(fs::exists(Dir / "R.mat"));
  EXPECT_FALSE(fs::exists(Dir / "Ztest.mat"));
}

// A folder that does not exist yields no files found: no error and no log lines.
TEST_F(FileCleanupTest, MissingFolderIsSimplyNotFound) {
  EXPECT_EQ(ErrorText([&] { FileCleanup((Dir / "no such folder" / "mols").string(), Log); }), "<no error>");
  EXPECT_EQ(Log.Count(), 0);
}

TEST_F(FileCleanupTest, FolderOfAResultNameStopsTheRun) {
  Touch(Name("R.mat"));
  Touch(Name("R.svm"));
  fs::create_directories(Name("Prj.mat"));
  Touch(fs::path(Name("Prj.mat")) / "inner");
  Touch(Name("WPhi.mat"));

  // The error text joins the file name and the system's reason for the failed removal.
  EXPECT_EQ(ErrorText([&] { FileCleanup(Base, Log); }),
            "Unable to delete file \"" + Name("Prj.mat") + "\"\nIs a directory");
  // The directory gets an ERROR line but no WARNING line of its own, and nothing after it in the
  // list is attempted.
  const std::vector<std::string> Expected = {Deleted("R.mat"), Deleted("R.svm"),
                                             "ERROR: File " + Name("Prj.mat") + " could not be deleted"};
  EXPECT_EQ(Log.Lines(), Expected);
  // Messages are processed after the error line too, so the window shows it.
  EXPECT_EQ(Snapshots.back(), Expected.back());
  EXPECT_FALSE(fs::exists(Name("R.mat")));
  EXPECT_FALSE(fs::exists(Name("R.svm")));
  EXPECT_TRUE(fs::exists(fs::path(Name("Prj.mat")) / "inner"));
  EXPECT_TRUE(fs::exists(Name("WPhi.mat")));  // nothing after the failure is touched
}

// What the run must leave when the first present file cannot be removed; empty when right.
std::string CheckUndeletable(const std::string& Base, const std::string& RSvm, const std::string& WPhi3D) {
  // Mismatches are gathered as text, not asserted, so the same check works in the forked child,
  // which reports through stderr and its exit code.
  TStringList Log;
  const std::string Err = ErrorText([&] { FileCleanup(Base, Log); });
  std::string Bad;
  if (Err != "Unable to delete file \"" + RSvm + "\"\nPermission denied") Bad += "error text: " + Err + "\n";
  const std::vector<std::string> Expected = {"WARNING: File " + RSvm + " is deleted",
                                             "ERROR: File " + RSvm + " could not be deleted"};
  if (Log.Lines() != Expected) Bad += "log has " + std::to_string(Log.Count()) + " lines\n";
  if (!fs::exists(RSvm)) Bad += "R.svm is gone\n";
  if (!fs::exists(WPhi3D)) Bad += "WPhi3D.mat was touched\n";
  return Bad;
}

TEST_F(FileCleanupTest, UndeletableFileStopsTheRun) {
  Touch(Name("R.svm"));
  Touch(Name("WPhi3D.mat"));
  // The recording hook is cleared so this test runs without it, here and in the child.
  SetProcessMessagesHook(nullptr);
  if (::geteuid() != 0) {
    // Read and search but no write on the folder: the files can be found but not unlinked, so
    // removal fails with "Permission denied".
    fs::permissions(Dir, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    const std::string Bad = CheckUndeletable(Base, Name("R.svm"), Name("WPhi3D.mat"));
    // Write rights return before the result is checked, so the folder stays removable whatever
    // happens.
    fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(Bad, "");
    return;
  }
  // Root removes files from any folder: run the cleanup as an unprivileged user in a child,
  // on this root-owned folder that the user may read but not change.
  fs::permissions(Dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
          std::fputs("cannot drop privileges\n", stderr);
          std::_Exit(2);
        }
        const std::string Bad = CheckUndeletable(Base, Name("R.svm"), Name("WPhi3D.mat"));
        std::fputs(Bad.c_str(), stderr);
        std::_Exit(Bad.empty() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Naming and cleanup must not change under a locale whose decimal mark is a comma; the locale is
// restored before the log is compared.
TEST_F(FileCleanupTest, CommaLocale) {
  TScopedLocale Locale;
  SET_LOCALE_OR_SKIP(Locale, "de_DE.UTF-8");
  for (const NameCase& C : NameCases) EXPECT_EQ(ReplaceFileExt(C.Base, C.Suffix), C.Name) << C.Base;
  Touch(Name("Ztrain.mat"));
  FileCleanup(Base, Log);
  Locale.Restore();
  EXPECT_EQ(Log.Lines(), std::vector<std::string>{Deleted("Ztrain.mat")});
  EXPECT_FALSE(fs::exists(Name("Ztrain.mat")));
}

}  // namespace
