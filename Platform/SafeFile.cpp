#include "Platform/SafeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/PlatformErrors.h"

namespace {

std::string FolderOf(const std::string& FileName) {
  const auto Slash = FileName.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : FileName.substr(0, Slash);
}

}  // namespace

void CheckFolderWritable(const std::string& FileName) {
  std::string Probe = FolderOf(FileName);
  if (Probe.back() != '/') Probe += '/';
  Probe += ".write-probe-XXXXXX";
  const int Fd = mkstemp(Probe.data());
  if (Fd < 0) {
    const int Err = errno;
    RaiseError("Unable to create file \"" + FileName + "\"\n" + SystemErrorText(Err));
  }
  close(Fd);
  unlink(Probe.c_str());
}
