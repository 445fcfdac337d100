#pragma once
// What a long request is doing, for a window's title or status line ("reading rows
// 12 000", "principal components 2/3, pass 400/1001", "iteration 7/100"). The engine says
// where it is; a program with a window installs a hook that shows it. Nothing of this
// goes into a run's log.
//
// Call it from the thread that runs the request only, never from inside a parallel body.
// Without a hook a report costs one test; check ProgressWanted before building a text in
// a loop. The hook decides how often it shows anything.
#include <functional>
#include <string>

void SetProgressHook(std::function<void(const std::string& Phase)> Hook);
bool ProgressWanted();
void ReportProgress(const std::string& Phase);

// 12000 as "12 000": the digits in groups of three, separated by blanks.
std::string GroupedCount(long long N);
