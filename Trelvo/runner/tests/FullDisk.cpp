// A disk that fills up, for a program run as a child process, where the writer's file
// layer cannot be reached. Preloaded (LD_PRELOAD), this write() stands in for the system's
// on the regular files of the folder KESTO_FULL_DISK_FOLDER (a canonical path), which take
// KESTO_FULL_DISK_BYTES bytes more: a write takes what fits and the next one fails with
// ENOSPC, as on a real disk. Other files and the standard streams are left alone.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using TWrite = ssize_t (*)(int, const void*, size_t);

TWrite RealWrite() {
  static const TWrite Real = reinterpret_cast<TWrite>(dlsym(RTLD_NEXT, "write"));
  return Real;
}

bool InFolder(int Fd) {
  const char* Folder = std::getenv("KESTO_FULL_DISK_FOLDER");
  struct stat St;
  if (!Folder || !*Folder || ::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) return false;
  char Link[64], Path[4096];
  std::snprintf(Link, sizeof Link, "/proc/self/fd/%d", Fd);
  const ssize_t N = ::readlink(Link, Path, sizeof Path - 1);
  if (N <= 0) return false;
  Path[N] = '\0';
  const size_t L = std::strlen(Folder);
  return std::strncmp(Path, Folder, L) == 0 && Path[L] == '/';
}

}  // namespace

extern "C" ssize_t write(int Fd, const void* Buf, size_t Count) {
  // -1: no limit. The writer writes from one thread.
  static long long Left = [] {
    const char* Bytes = std::getenv("KESTO_FULL_DISK_BYTES");
    return Bytes ? std::atoll(Bytes) : -1LL;
  }();
  if (Left < 0 || !InFolder(Fd)) return RealWrite()(Fd, Buf, Count);
  if (Left == 0) {
    errno = ENOSPC;
    return -1;
  }
  const ssize_t N = RealWrite()(Fd, Buf, std::min(Count, static_cast<size_t>(Left)));
  if (N > 0) Left -= N;
  return N;
}
