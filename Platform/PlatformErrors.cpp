/*
 * Builds the fixed failure texts and throws them as ERunError. The Errno overloads add
 * SystemErrorText's reason on a second line. SystemErrorText uses glibc's untranslated description
 * where available and falls back to strerror otherwise.
 */
#include "Platform/PlatformErrors.h"

#include <cstring>

const char* const SInvalidOp = "Invalid floating point operation";
const char* const SZeroDivide = "Floating point division by zero";
const char* const SOverflow = "Floating point overflow";

void RaiseError(const std::string& Msg) { throw ERunError(Msg); }

void RaiseListIndex(long long Index) {
  // Index -1 gives "List index (-1) out of bounds".
  throw ERunError("List index (" + std::to_string(Index) + ") out of bounds");
}

void RaiseInvalidInteger(const std::string& Text) {
  throw ERunError("\"" + Text + "\" is an invalid integer");
}

void RaiseFileOpen(const std::string& FileName) {
  throw ERunError("Unable to open file \"" + FileName + "\"");
}

void RaiseFileCreate(const std::string& FileName) {
  throw ERunError("Unable to create file \"" + FileName + "\"");
}

void RaiseFileWrite(const std::string& FileName) {
  throw ERunError("Unable to write file \"" + FileName + "\"");
}

void RaiseFileOpen(const std::string& FileName, int Errno) {
  // With ENOENT, the second line reads, for example, "No such file or directory".
  throw ERunError("Unable to open file \"" + FileName + "\"\n" + SystemErrorText(Errno));
}

void RaiseFileCreate(const std::string& FileName, int Errno) {
  throw ERunError("Unable to create file \"" + FileName + "\"\n" + SystemErrorText(Errno));
}

void RaiseFileWrite(const std::string& FileName, int Errno) {
  throw ERunError("Unable to write file \"" + FileName + "\"\n" + SystemErrorText(Errno));
}

std::string SystemErrorText(int Errno) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  // strerror follows LC_MESSAGES, which a window program sets from the user's locale.
  if (const char* Text = strerrordesc_np(Errno)) return Text;
  // strerrordesc_np returns null for an errno it does not know, so the number is shown instead, as
  // "Unknown error 999".
  return "Unknown error " + std::to_string(Errno);
#else
  // The text is copied into the returned string at once, before a later strerror call can reuse
  // its buffer.
  return std::strerror(Errno);
#endif
}
