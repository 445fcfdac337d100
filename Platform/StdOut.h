#pragma once
// Warnings about ignored input and informational lines go to standard output, one line
// each, flushed at once so that they interleave correctly with other output.
#include <string>

void WriteLnStdOut(const std::string& Line);
