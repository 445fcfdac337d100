#include "Platform/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Platform/PlatformErrors.h"

// ---------------------------------------------------------------------------------------
// The system's file layer

int TFileLayer::Open(const char* Path, int Flags, mode_t Mode) { return ::open(Path, Flags, Mode); }
ssize_t TFileLayer::Write(int Fd, const void* Buf, size_t Count) { return ::write(Fd, Buf, Count); }
ssize_t TFileLayer::PRead(int Fd, void* Buf, size_t Count, off_t Offset) { return ::pread(Fd, Buf, Count, Offset); }
int TFileLayer::FSync(int Fd) { return ::fsync(Fd); }
int TFileLayer::Close(int Fd) { return ::close(Fd); }
int TFileLayer::Rename(const char* From, const char* To) { return ::rename(From, To); }
int TFileLayer::Unlink(const char* Path) { return ::unlink(Path); }
int TFileLayer::FTruncate(int Fd, off_t Length) { return ::ftruncate(Fd, Length); }

namespace {

TFileLayer GSystemLayer;
TFileLayer* GLayer = &GSystemLayer;

constexpr size_t kChunk = size_t{1} << 20;

// "" for a bare name, else the folder with its "/".
std::string FolderPrefix(const std::string& FileName) {
  const auto Slash = FileName.find_last_of('/');
  return Slash == std::string::npos ? std::string() : FileName.substr(0, Slash + 1);
}

// Six letters or digits that differ from call to call and from process to process. The
// program's own random generator is left alone: its sequence belongs to the trainings.
std::string RandomTag() {
  static std::atomic<std::uint64_t> Counter{0};
  std::uint64_t X = (static_cast<std::uint64_t>(::getpid()) << 40) ^
                    static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (Counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9ULL;
  X = (X ^ (X >> 27)) * 0x94D049BB133111EBULL;
  X ^= X >> 31;
  static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string Tag;
  for (int i = 0; i < 6; ++i, X /= 62) Tag += Letters[X % 62];
  return Tag;
}

// A new file beside Target, created exclusively: "." + Target's name + "." + a tag, hidden
// from the file pickers. Open for reading too: an append copies it out. Returns its
// descriptor, or -1 with Err set.
int CreateTemp(const std::string& Target, mode_t Mode, std::string& Temp, int& Err) {
  const std::string Prefix = FolderPrefix(Target);
  // Room for the dot and the tag within a name's 255 bytes.
  const std::string Name = Target.substr(Prefix.size(), 240);
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    Temp = Prefix + "." + Name + "." + RandomTag();
    const int Fd = GLayer->Open(Temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
    if (Fd >= 0) return Fd;
    if (errno == EINTR || errno == EEXIST) continue;
    Err = errno;
    Temp.clear();
    return -1;
  }
  Err = EEXIST;
  Temp.clear();
  return -1;
}

// A file that a symbolic link names is replaced, not the link.
std::string FollowLink(const std::string& FileName) {
  struct stat L;
  if (::lstat(FileName.c_str(), &L) != 0 || !S_ISLNK(L.st_mode)) return FileName;
  char* Real = ::realpath(FileName.c_str(), nullptr);
  if (!Real) return FileName;  // a link to nothing: the name is made a file
  std::string R = Real;
  std::free(Real);
  return R;
}

// Why an existing file would not be written as the writer writes it, or 0. A protected
// file is not replaced, as it would not be opened for writing.
int WriteRefusal(const std::string& Target, const struct stat& St) {
  if (S_ISDIR(St.st_mode)) return EISDIR;
  return ::access(Target.c_str(), W_OK) == 0 ? 0 : errno;
}

// The rename reaches the disk with its folder. Best effort: the file is complete already.
void SyncFolder(const std::string& Target) {
  const std::string Prefix = FolderPrefix(Target);
  const int Fd = ::open(Prefix.empty() ? "." : Prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  (void)::fsync(Fd);
  ::close(Fd);
}

}  // namespace

TFileLayer& FileLayer() { return *GLayer; }

void SetFileLayer(TFileLayer* Layer) { GLayer = Layer ? Layer : &GSystemLayer; }

// ---------------------------------------------------------------------------------------

void CheckFolderWritable(const std::string& FileName) {
  std::string Probe;
  int Err = 0;
  const int Fd = CreateTemp(FileName, 0600, Probe, Err);
  if (Fd < 0) RaiseFileCreate(FileName, Err);
  GLayer->Close(Fd);
  GLayer->Unlink(Probe.c_str());
}

void CheckFileWritable(const std::string& FileName) {
  const std::string Target = FollowLink(FileName);
  struct stat St;
  if (::stat(Target.c_str(), &St) != 0) return;
  if (const int Err = WriteRefusal(Target, St)) RaiseFileCreate(FileName, Err);
}

TSafeFile::TSafeFile(const std::string& FileName, EMode Mode) : FName(FileName), FTarget(FollowLink(FileName)) {
  struct stat St;
  const bool Exists = ::stat(FTarget.c_str(), &St) == 0;
  int Err = 0;

  // A device, a pipe or a folder: written directly (a folder then fails to open).
  if (Exists && !S_ISREG(St.st_mode)) {
    FDirect = true;
    const int Flags = O_WRONLY | O_CLOEXEC | (Mode == EMode::Append ? O_APPEND : O_TRUNC);
    do FFd = GLayer->Open(FTarget.c_str(), Flags, 0);
    while (FFd < 0 && errno == EINTR);
    if (FFd >= 0) return;
    if (Mode == EMode::Append) RaiseFileOpen(FName, errno);
    RaiseFileCreate(FName, errno);
  }

  if (Mode == EMode::Append && Exists) {
    do FAppendFd = GLayer->Open(FTarget.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0);
    while (FAppendFd < 0 && errno == EINTR);
    if (FAppendFd < 0) RaiseFileOpen(FName, errno);
    // Only a copy of the block: it never becomes the file.
    FFd = CreateTemp(FTarget, 0600, FTemp, Err);
    if (FFd < 0) {
      Discard();
      RaiseFileWrite(FName, Err);
    }
    return;
  }

  if (Exists)
    if (const int Refused = WriteRefusal(FTarget, St)) RaiseFileCreate(FName, Refused);
  FNew = !Exists;
  // The umask applies, as to any file the program creates.
  FFd = CreateTemp(FTarget, 0666, FTemp, Err);
  if (FFd < 0) RaiseFileCreate(FName, Err);
  if (Exists) {
    // The new file takes the place of the old one with its mode and owner.
    if (St.st_uid != ::geteuid() || St.st_gid != ::getegid()) (void)::fchown(FFd, St.st_uid, St.st_gid);
    (void)::fchmod(FFd, St.st_mode & 07777);
  }
}

TSafeFile::~TSafeFile() { Discard(); }

void TSafeFile::Revert() noexcept {
  if (FOldSize >= 0 && FAppendFd >= 0) {
    if (GLayer->FTruncate(FAppendFd, FOldSize) == 0) (void)GLayer->FSync(FAppendFd);
  } else if (FCreated) {
    GLayer->Unlink(FTarget.c_str());
  }
  FOldSize = -1;
  FCreated = false;
}

void TSafeFile::Discard() noexcept {
  if (FFd >= 0) GLayer->Close(FFd);
  if (FAppendFd >= 0) GLayer->Close(FAppendFd);
  FFd = FAppendFd = -1;
  if (!FTemp.empty()) GLayer->Unlink(FTemp.c_str());
  FTemp.clear();
}

void TSafeFile::FailWrite(int Err) {
  Discard();
  RaiseFileWrite(FName, Err);
}

void TSafeFile::WriteAll(int Fd, const char* Data, size_t Count, int& Err) {
  while (Count > 0) {
    const ssize_t N = GLayer->Write(Fd, Data, Count);
    if (N < 0) {
      if (errno == EINTR) continue;
      Err = errno;
      return;
    }
    if (N == 0) {
      Err = ENOSPC;  // a write that takes nothing and says nothing: the disk is full
      return;
    }
    Data += N;
    Count -= static_cast<size_t>(N);
  }
}

void TSafeFile::FlushBuffer() {
  if (FBuf.empty()) return;
  int Err = 0;
  WriteAll(FFd, FBuf.data(), FBuf.size(), Err);
  if (Err) FailWrite(Err);
  FWritten += static_cast<off_t>(FBuf.size());
  FBuf.clear();
}

void TSafeFile::Write(std::string_view Bytes) {
  if (FFd < 0) FailWrite(EBADF);  // after a failure or Commit
  FStaged = false;
  if (FBuf.size() + Bytes.size() < kChunk) {
    FBuf.append(Bytes);
    return;
  }
  FlushBuffer();
  if (Bytes.size() < kChunk) {
    FBuf.append(Bytes);
    return;
  }
  int Err = 0;
  WriteAll(FFd, Bytes.data(), Bytes.size(), Err);
  if (Err) FailWrite(Err);
  FWritten += static_cast<off_t>(Bytes.size());
}

void TSafeFile::Stage() {
  if (FFd < 0) FailWrite(EBADF);
  FlushBuffer();
  if (!FDirect && GLayer->FSync(FFd) < 0) FailWrite(errno);
  FStaged = true;
}

void TSafeFile::Commit() {
  if (FFd < 0) FailWrite(EBADF);
  if (!FStaged || !FBuf.empty()) Stage();
  if (FDirect) {
    const int Fd = FFd;
    FFd = -1;
    if (GLayer->Close(Fd) < 0) FailWrite(errno);
    return;
  }
  if (FAppendFd >= 0) {
    AppendFromTemp();
    return;
  }
  const int Fd = FFd;
  FFd = -1;
  if (GLayer->Close(Fd) < 0) FailWrite(errno);
  if (GLayer->Rename(FTemp.c_str(), FTarget.c_str()) < 0) FailWrite(errno);
  FTemp.clear();
  FCreated = FNew;
  SyncFolder(FTarget);
}

// The block, complete on the disk in the temporary file, goes after the target's end in
// one sweep; a failure cuts the target back to what it held.
void TSafeFile::AppendFromTemp() {
  struct stat St;
  if (::fstat(FAppendFd, &St) < 0) FailWrite(errno);
  const off_t Old = St.st_size;
  std::vector<char> Chunk(static_cast<size_t>(std::min<off_t>(std::max<off_t>(FWritten, 1), kChunk)));
  int Err = 0;
  for (off_t Off = 0; Off < FWritten && !Err;) {
    const size_t Want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(Chunk.size()), FWritten - Off));
    const ssize_t N = GLayer->PRead(FFd, Chunk.data(), Want, Off);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      Err = N < 0 ? errno : EIO;
      break;
    }
    WriteAll(FAppendFd, Chunk.data(), static_cast<size_t>(N), Err);
    Off += N;
  }
  if (!Err && GLayer->FSync(FAppendFd) < 0) Err = errno;
  if (!Err) {
    // The target stays open: Revert may cut the block off again.
    const int Target = FAppendFd;
    FAppendFd = -1;
    Discard();
    FAppendFd = Target;
    FOldSize = Old;
    return;
  }
  int CutErr = 0;
  if (GLayer->FTruncate(FAppendFd, Old) < 0)
    CutErr = errno;
  else
    (void)GLayer->FSync(FAppendFd);
  Discard();
  std::string Msg = "Unable to write file \"" + FName + "\"\n" + SystemErrorText(Err);
  if (CutErr)
    Msg += "\nThe file could not be cut back to its earlier " + std::to_string(Old) +
           " bytes: " + SystemErrorText(CutErr) + "; the part of the block written stays at its end.";
  RaiseError(Msg);
}

// ---------------------------------------------------------------------------------------

void SaveFileSafely(const std::string& FileName, std::string_view Bytes) {
  TSafeFile F(FileName, TSafeFile::EMode::Replace);
  F.Write(Bytes);
  F.Commit();
}

void AppendFileSafely(const std::string& FileName, std::string_view Bytes) {
  TSafeFile F(FileName, TSafeFile::EMode::Append);
  F.Write(Bytes);
  F.Commit();
}

void AppendFilesTogether(const TFileBlock* Blocks, int Count) {
  std::vector<std::unique_ptr<TSafeFile>> Files;
  for (int i = 0; i < Count; ++i) {
    Files.push_back(std::make_unique<TSafeFile>(Blocks[i].FileName, TSafeFile::EMode::Append));
    Files.back()->Write(Blocks[i].Bytes);
    Files.back()->Stage();
  }
  for (int i = 0; i < Count; ++i) {
    try {
      Files[static_cast<size_t>(i)]->Commit();
    } catch (...) {
      for (int j = i - 1; j >= 0; --j) Files[static_cast<size_t>(j)]->Revert();
      throw;
    }
  }
}
