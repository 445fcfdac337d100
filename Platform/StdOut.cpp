/*
 * Writes one line to standard output and flushes it at once.
 */
#include "Platform/StdOut.h"

#include <cstdio>

void WriteLnStdOut(const std::string& Line) {
  std::fwrite(Line.data(), 1, Line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
