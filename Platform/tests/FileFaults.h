#pragma once
// Failures of the file system for the tests of the writers: a disk that fills up, calls
// that fail with a given reason, a folder that refuses new files, and what a folder holds.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "Platform/PlatformErrors.h"
#include "Platform/SafeFile.h"

// The system's file layer with faults put in. A disk of SpaceLeft bytes takes what fits of
// a write and refuses the next one with ENOSPC, like a real one; -1 is no limit. A non-zero
// errno makes every call of that kind fail with it.
class TFaultyFileLayer : public TFileLayer {
public:
  long long SpaceLeft = -1;
  int OpenErrno = 0;
  int FSyncErrno = 0;
  int CloseErrno = 0;
  int RenameErrno = 0;
  int TruncateErrno = 0;
  int OpenFiles = 0;  // opened and not yet closed

  int Open(const char* Path, int Flags, mode_t Mode) override {
    if (OpenErrno) return Fail(OpenErrno);
    const int Fd = TFileLayer::Open(Path, Flags, Mode);
    if (Fd >= 0) ++OpenFiles;
    return Fd;
  }
  ssize_t Write(int Fd, const void* Buf, size_t Count) override {
    if (SpaceLeft < 0) return TFileLayer::Write(Fd, Buf, Count);
    if (SpaceLeft == 0) return Fail(ENOSPC);
    const ssize_t N = TFileLayer::Write(Fd, Buf, std::min<size_t>(Count, static_cast<size_t>(SpaceLeft)));
    if (N > 0) SpaceLeft -= N;
    return N;
  }
  int FSync(int Fd) override { return FSyncErrno ? Fail(FSyncErrno) : TFileLayer::FSync(Fd); }
  int Close(int Fd) override {
    --OpenFiles;
    const int R = TFileLayer::Close(Fd);
    return CloseErrno ? Fail(CloseErrno) : R;
  }
  int Rename(const char* From, const char* To) override {
    return RenameErrno ? Fail(RenameErrno) : TFileLayer::Rename(From, To);
  }
  int FTruncate(int Fd, off_t Length) override {
    return TruncateErrno ? Fail(TruncateErrno) : TFileLayer::FTruncate(Fd, Length);
  }

private:
  static int Fail(int Err) {
    errno = Err;
    return -1;
  }
};

// Puts Layer in for its lifetime.
class TScopedFileLayer {
public:
  explicit TScopedFileLayer(TFileLayer& Layer) { SetFileLayer(&Layer); }
  ~TScopedFileLayer() { SetFileLayer(nullptr); }
  TScopedFileLayer(const TScopedFileLayer&) = delete;
  TScopedFileLayer& operator=(const TScopedFileLayer&) = delete;
};

// Every file of Dir (not below it) with its bytes.
inline std::map<std::string, std::string> FolderBytes(const std::filesystem::path& Dir) {
  std::map<std::string, std::string> Files;
  for (const auto& E : std::filesystem::directory_iterator(Dir)) {
    std::ifstream F(E.path(), std::ios::binary);
    Files[E.path().filename().string()] = std::string(std::istreambuf_iterator<char>(F), {});
  }
  return Files;
}

// Dir takes no new file while the object lives. Root writes through permissions, so for
// root the folder is bound read-only onto itself in a mount namespace of this process's
// own; for other users its write permission is taken away. WhyNot() is empty when it
// worked, else what stood in the way (the test then skips).
class TReadOnlyFolder {
public:
  explicit TReadOnlyFolder(const std::string& Dir) : FDir(Dir) {
    if (::geteuid() != 0) {
      if (::chmod(Dir.c_str(), 0555) != 0) {
        FWhyNot = "chmod: " + SystemErrorText(errno);
        return;
      }
      FReason = SystemErrorText(EACCES);
      FChmod = true;
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
      FWhyNot = "no mount namespace of its own (" + SystemErrorText(errno) + ")";
      return;
    }
    // Nothing mounted here may reach the rest of the system.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(Dir.c_str(), Dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      FWhyNot = "no bind mount (" + SystemErrorText(errno) + ")";
      return;
    }
    FMounted = true;
    if (::mount(nullptr, Dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      FWhyNot = "no read-only remount (" + SystemErrorText(errno) + ")";
      return;
    }
    FReason = SystemErrorText(EROFS);
  }
  ~TReadOnlyFolder() {
    if (FMounted) ::umount2(FDir.c_str(), MNT_DETACH);
    if (FChmod) ::chmod(FDir.c_str(), 0755);
  }
  TReadOnlyFolder(const TReadOnlyFolder&) = delete;
  TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

  const std::string& WhyNot() const { return FWhyNot; }
  // The system's reason a new file there is refused.
  const std::string& Reason() const { return FReason; }

private:
  std::string FDir, FWhyNot, FReason;
  bool FMounted = false, FChmod = false;
};
