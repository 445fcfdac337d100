#pragma once
// Run loops call ProcessMessages after their log lines so that a window can repaint and
// react during a long run. Without a hook it does nothing.
#include <functional>

void SetProcessMessagesHook(std::function<void()> Hook);
void ProcessMessages();
