#pragma once
// Small helpers shared by the kernel and engine tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <functional>
#include <locale>
#include <stdexcept>
#include <string>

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
