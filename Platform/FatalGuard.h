#pragma once
// The process-wide fatal guard: a message is shown, then the process ends with exit
// code 1. Programs replace the way the message is shown (a message box in the GUI
// programs); tests install a hook that throws EFatalExit so that the guard can be
// observed without ending the test process.
#include <functional>
#include <stdexcept>
#include <string>

using TFatalHook = std::function<void(const std::string& Msg, int ExitCode)>;

constexpr int kFatalExitCode = 1;

// Installs the hook; an empty hook restores the default (the message on standard error).
void SetFatalHook(TFatalHook Hook);

// Shows Msg through the hook, then ends the process with exit code 1. A hook may leave by
// throwing; if it returns, the process ends.
[[noreturn]] void FatalError(const std::string& Msg);

// What a test hook throws.
class EFatalExit : public std::runtime_error {
public:
  EFatalExit(const std::string& Msg, int Code) : std::runtime_error(Msg), ExitCode(Code) {}
  int ExitCode;
};

// Installs a hook that throws EFatalExit, for tests.
void SetThrowingFatalHook();
