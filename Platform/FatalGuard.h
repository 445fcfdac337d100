#pragma once
// A fatal error: a size guard of the engine or a check that leaves the request no way on.
// Library code throws it. In a window the event-handler guard shows the message and ends
// that request; the window stays. At start-up, or in a program without a window, it ends
// the process with exit code 1, after the objects on the way have been destroyed.
//
// It shares no base with the run-time failures (std::exception), so that a handler that
// catches those to add context never swallows it or turns it into a run-time failure.
#include <string>

constexpr int kFatalExitCode = 1;

class EFatalExit {
public:
  EFatalExit(const std::string& Msg, int Code) : FMsg(Msg), ExitCode(Code) {}
  const char* what() const noexcept { return FMsg.c_str(); }

private:
  std::string FMsg;

public:
  int ExitCode;
};

// Throws EFatalExit with Msg and exit code 1.
[[noreturn]] void FatalError(const std::string& Msg);

// What a program without a window does with a fatal error that reached main: the message
// on standard error (after what standard output holds), and the exit code to return.
int ReportFatal(const EFatalExit& E);
