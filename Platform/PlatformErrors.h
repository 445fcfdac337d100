#pragma once
// Run-time failures of a request. The text is exactly what the error dialog shows.
#include <stdexcept>
#include <string>

class ERunError : public std::runtime_error {
public:
  explicit ERunError(const std::string& Msg) : std::runtime_error(Msg) {}
};

extern const char* const SInvalidOp;   // "Invalid floating point operation"
extern const char* const SZeroDivide;  // "Floating point division by zero"
extern const char* const SOverflow;    // "Floating point overflow"

[[noreturn]] void RaiseError(const std::string& Msg);
// "List index (N) out of bounds"
[[noreturn]] void RaiseListIndex(long long Index);
// "\"TEXT\" is an invalid integer"
[[noreturn]] void RaiseInvalidInteger(const std::string& Text);
// "Unable to open file \"NAME\""
[[noreturn]] void RaiseFileOpen(const std::string& FileName);
// "Unable to create file \"NAME\""
[[noreturn]] void RaiseFileCreate(const std::string& FileName);
// "Unable to write file \"NAME\""
[[noreturn]] void RaiseFileWrite(const std::string& FileName);
// The same three texts with the system's reason for Errno on a second line.
[[noreturn]] void RaiseFileOpen(const std::string& FileName, int Errno);
[[noreturn]] void RaiseFileCreate(const std::string& FileName, int Errno);
[[noreturn]] void RaiseFileWrite(const std::string& FileName, int Errno);

// The system's reason for a failed operation, in English whatever the user's locale
// ("No space left on device", "Permission denied", "No such file or directory").
std::string SystemErrorText(int Errno);
