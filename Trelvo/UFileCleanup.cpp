#include "Trelvo/UFileCleanup.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Platform/PendingMessages.h"
#include "Platform/PlatformErrors.h"

std::string ReplaceFileExt(const std::string& Base, const std::string& Suffix) {
  const std::size_t Sep = Base.find_last_of("\\/:");
  const std::size_t Start = (Sep == std::string::npos) ? 0 : Sep + 1;
  const std::size_t Dot = Base.rfind('.');
  // Only a "." inside the last component, and not its first character, starts an extension.
  if (Dot != std::string::npos && Dot > Start) return Base.substr(0, Dot) + Suffix;
  return Base + Suffix;
}

namespace {

const char* const CleanupSuffixes[] = {"R.mat",     "R.svm",      "Prj.mat",      "WPhi.mat",  "PC123.mat",
                                       "WPhi3D.mat", "Ztrain.mat", "Z3Dtrain.mat", "Ztest.mat", "Z3Dtest.mat"};

// Reason: the system's, on the failure's second line.
[[noreturn]] void FailDeletion(const std::string& Name, TStringList& SLog, const std::string& Reason) {
  SLog.Add("ERROR: File " + Name + " could not be deleted");
  ProcessMessages();
  RaiseError("Unable to delete file \"" + Name + "\"\n" + Reason);
}

}  // namespace

void FileCleanup(const std::string& FleName, TStringList& SLog) {
  namespace fs = std::filesystem;
  for (const char* Suffix : CleanupSuffixes) {
    const std::string Name = ReplaceFileExt(FleName, Suffix);
    std::error_code Ec;
    const fs::file_status St = fs::status(fs::path(Name), Ec);
    // A name whose folder is missing or unreadable is simply not there.
    if (Ec || !fs::exists(St)) continue;
    // A folder (or any other non-file) of a result file's name: the run could not write
    // its result there, and removing a folder is not this routine's business.
    if (!fs::is_regular_file(St))
      FailDeletion(Name, SLog, fs::is_directory(St) ? SystemErrorText(EISDIR) : "Not a regular file");

    SLog.Add("WARNING: File " + Name + " is deleted");
    ProcessMessages();
    // A failed removal must stop the run: its writer would otherwise append this run's
    // rows to the earlier run's file. A file that vanished meanwhile is gone, as wanted.
    fs::remove(fs::path(Name), Ec);
    if (Ec) FailDeletion(Name, SLog, SystemErrorText(Ec.value()));
  }
}
