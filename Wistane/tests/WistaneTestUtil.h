#pragma once
// Shared helpers of the window's tests: a form whose dialogs are recorded instead of shown.
#include <QApplication>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Wistane/UnitWistane.h"
#include "Wistane/tests/MapTestUtil.h"

namespace wt {

// What the form asked of the user and of the process.
struct TRecorder {
  std::deque<std::optional<std::string>> Picks;  // answers of the open dialogs, in order
  std::vector<std::string> Filters;
  std::vector<std::string> Messages;
  std::vector<std::string> Fatal;
  std::vector<std::string> Errors;
  std::vector<int> Ends;
  bool GoOn = true;

  TWistaneDialogs Dialogs() {
    TWistaneDialogs D;
    D.OpenFile = [this](QWidget*, const std::string& Filter) -> std::optional<std::string> {
      Filters.push_back(Filter);
      if (Picks.empty()) return std::nullopt;
      auto A = Picks.front();
      Picks.pop_front();
      return A;
    };
    D.MessageBox = [this](QWidget*, const std::string& T) { Messages.push_back(T); };
    D.FatalMessage = [this](const std::string& T) { Fatal.push_back(T); };
    D.ErrorDialog = [this](QWidget*, const std::string& T) {
      Errors.push_back(T);
      return GoOn;
    };
    D.Terminate = [this](int Code) { Ends.push_back(Code); };
    return D;
  }
};

}  // namespace wt
