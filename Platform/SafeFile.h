#pragma once
// Files that a failure cannot leave half written.
//
// A file is replaced by writing a temporary file beside it, flushing it to the disk and
// renaming it over the old one; a block is appended only after it was written and flushed
// to a temporary file beside the target, and the target is cut back to its old length when
// the append fails. Whatever fails, the earlier file stays byte for byte as it was and no
// temporary file is left. Failure texts: "Unable to create file "NAME"", "Unable to open
// file "NAME"" (an existing file to append to) or "Unable to write file "NAME"", and on a
// second line the system's reason.
#include <sys/types.h>

#include <string>
#include <string_view>

// Checks, before a long request starts, that FileName could be created: its folder exists
// and takes a new file (a probe file is created there and removed). Otherwise raises
// "Unable to create file "FileName"" with the system's reason on a second line.
void CheckFolderWritable(const std::string& FileName);
// Checks, before a long request starts, that FileName, when it exists, takes new bytes as
// the writer would give them: a file without write permission, or a folder of that name,
// raises "Unable to create file "FileName"" with the system's reason on a second line. A
// name that does not exist passes.
void CheckFileWritable(const std::string& FileName);

// The file operations of the writer, with the system calls' results: below 0 is a failure
// with errno set. Tests put in their own to fail like a full disk or a refused rename.
class TFileLayer {
public:
  virtual ~TFileLayer() = default;
  virtual int Open(const char* Path, int Flags, mode_t Mode);
  virtual ssize_t Write(int Fd, const void* Buf, size_t Count);
  virtual ssize_t PRead(int Fd, void* Buf, size_t Count, off_t Offset);
  virtual int FSync(int Fd);
  virtual int Close(int Fd);
  virtual int Rename(const char* From, const char* To);
  virtual int Unlink(const char* Path);
  virtual int FTruncate(int Fd, off_t Length);
};

// The layer in use. SetFileLayer(nullptr) puts back the system's.
TFileLayer& FileLayer();
void SetFileLayer(TFileLayer* Layer);

// One file being written. Nothing reaches FileName before Commit; a writer destroyed
// without Commit (a failure on the way) removes its temporary file.
//
// Replace: the new file gets the mode and owner of the file it replaces, or for a new file
// the mode the program's umask gives. A symbolic link is followed and the file it points
// to is replaced. A device or pipe is written directly: there is nothing to keep.
class TSafeFile {
public:
  enum class EMode { Replace, Append };

  // Raises "Unable to create file" when the temporary file cannot be made, "Unable to
  // open file" when an existing file to append to cannot be opened for writing.
  TSafeFile(const std::string& FileName, EMode Mode);
  ~TSafeFile();
  TSafeFile(const TSafeFile&) = delete;
  TSafeFile& operator=(const TSafeFile&) = delete;

  // Raises "Unable to write file" when the disk does not take the bytes.
  void Write(std::string_view Bytes);
  // Flushes the bytes to the disk (in the temporary file); Commit then only puts them in
  // place. Commit does it itself when it was not called.
  void Stage();
  // Flushes the bytes to the disk and puts them in place.
  void Commit();
  // After Commit: takes the bytes out again (an appended block is cut off, a new file
  // removed), for files that must change together. Best effort; a direct write stays.
  void Revert() noexcept;

private:
  void FlushBuffer();
  void WriteAll(int Fd, const char* Data, size_t Count, int& Err);
  void AppendFromTemp();
  [[noreturn]] void FailWrite(int Err);
  void Discard() noexcept;

  std::string FName;    // as the caller named it: the failure texts show it
  std::string FTarget;  // the file written (a link followed)
  std::string FTemp;    // empty when there is none (direct writes, or after the rename)
  int FFd = -1;         // the temporary file, or the target when writing directly
  int FAppendFd = -1;   // the existing file a block is appended to
  bool FDirect = false;
  bool FNew = false;      // no file of that name before
  bool FStaged = false;   // the bytes written so far are on the disk
  bool FCreated = false;  // Commit renamed a new file into place
  off_t FOldSize = -1;    // the target's length before a committed append
  std::string FBuf;
  off_t FWritten = 0;   // bytes the temporary file holds
};

// The whole of Bytes as FileName, created or replaced.
void SaveFileSafely(const std::string& FileName, std::string_view Bytes);
// Bytes after the end of FileName, which is created when it does not exist.
void AppendFileSafely(const std::string& FileName, std::string_view Bytes);

// Each block after the end of its file, all or none: every block is first written and
// flushed to its temporary file, then the blocks are appended in order; when one fails,
// those appended before it are cut off again, so that the files keep matching blocks.
struct TFileBlock {
  std::string FileName;
  std::string_view Bytes;
};
void AppendFilesTogether(const TFileBlock* Blocks, int Count);
