// The fatal path throws in every molecule test instead of ending the test program; a test
// that wants the real exit restores the default hook inside its death test.
#include <gtest/gtest.h>

#include "Platform/FatalGuard.h"

namespace {

class TThrowingFatal : public testing::Environment {
public:
  void SetUp() override { SetThrowingFatalHook(); }
  void TearDown() override { SetFatalHook(nullptr); }
};

[[maybe_unused]] testing::Environment* const Registered = testing::AddGlobalTestEnvironment(new TThrowingFatal);

}  // namespace
