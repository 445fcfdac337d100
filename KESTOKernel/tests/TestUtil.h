#pragma once
// Small helpers shared by the kernel and engine tests.
#include <functional>
#include <string>

#include "Platform/PlatformErrors.h"

// The text of the run-time failure raised by F, or "<no error>".
inline std::string ErrorText(const std::function<void()>& F) {
  try {
    F();
  } catch (const ERunError& E) {
    return E.what();
  }
  return "<no error>";
}

// Path of a file of the shared test material (../shared/data).
inline std::string DataFile(const std::string& Rel) { return std::string(KESTO_DATA_DIR) + "/" + Rel; }
