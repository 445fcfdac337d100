#pragma once
// The output-file naming rule and the removal of an earlier run's result files.
#include <string>

#include "Platform/StringList.h"

// Base with the extension of its last path component replaced by Suffix, or Base followed
// by Suffix when that component has none. Components are separated by "\" or "/", ":"
// ends a drive prefix, and a "." that begins the last component starts no extension.
// Suffix is appended unchanged (no "." is added).
std::string ReplaceFileExt(const std::string& Base, const std::string& Suffix);

// Removes the result files of the output base FleName, in this order: "R.mat", "R.svm",
// "Prj.mat", "WPhi.mat", "PC123.mat", "WPhi3D.mat", "Ztrain.mat", "Z3Dtrain.mat",
// "Ztest.mat", "Z3Dtest.mat" (names by ReplaceFileExt). For each one that exists it appends
// "WARNING: File <name> is deleted" to SLog, processes pending messages, and deletes it.
// A name that exists but cannot be removed (a folder of that name included) appends
// "ERROR: File <name> could not be deleted" and raises ERunError naming the file, with the
// system's reason on a second line ("Permission denied", "Is a directory"); the files
// before it are already gone, the ones after it are left alone.
void FileCleanup(const std::string& FleName, TStringList& SLog);
