#pragma once
// Files that a failure cannot leave half written.
#include <string>

// Checks, before a long request starts, that FileName could be created: its folder exists
// and takes a new file (a probe file is created there and removed). Otherwise raises
// "Unable to create file "FileName"" with the system's reason on a second line.
void CheckFolderWritable(const std::string& FileName);
