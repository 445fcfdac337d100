/*
 * Keeps one process-wide callback, empty until set, and runs it on every ProcessMessages call.
 */
#include "Platform/PendingMessages.h"

namespace {
std::function<void()>& Hook() {
  static std::function<void()> H;
  return H;
}
}  // namespace

void SetProcessMessagesHook(std::function<void()> H) { Hook() = std::move(H); }

void ProcessMessages() {
  if (Hook()) Hook()();
}
