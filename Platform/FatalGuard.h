#pragma once
// A fatal error: a size guard of the engine or a check that leaves the program no way on.
// Library code throws it; the program's top level (the event-handler guard of a window, or
// main) shows the message and ends the process with exit code 1, after the objects on the
// way have been destroyed.
#include <stdexcept>
#include <string>

constexpr int kFatalExitCode = 1;

class EFatalExit : public std::runtime_error {
public:
  EFatalExit(const std::string& Msg, int Code) : std::runtime_error(Msg), ExitCode(Code) {}
  int ExitCode;
};

// Throws EFatalExit with Msg and exit code 1.
[[noreturn]] void FatalError(const std::string& Msg);

// What a program without a window does with a fatal error that reached main: the message
// on standard error (after what standard output holds), and the exit code to return.
int ReportFatal(const EFatalExit& E);
