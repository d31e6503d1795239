#include "base/thread_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "command_harness.h"

namespace wrenmoor {
namespace {

void onAnotherThread(const std::function<void()>& call) { std::thread(call).join(); }

// A playing stage's entry points and its layers abort, naming the function, when
// called from a thread other than the one that turns the queue; the very same
// calls pass on that thread.
TEST(ThreadCheckDeathTest, StageAndLayersAbortOffTheMainThread) {
#if !defined(WRENMOOR_THREAD_CHECKS)
  GTEST_SKIP() << "thread checks are compiled out of this build";
#endif
  CommandHarness h;
  Stage& stage = h.playing();

  struct Case {
    const char* function;  // as the abort message names it
    std::function<void()> call;
  };
  const Case cases[] = {
      {"Stage::handle", [&] { stage.handle(PointerCommand{}); }},
      {"Stage::place", [&] { stage.place(Stage::Motion::AtOnce); }},
      {"Stage::refilter", [&] { stage.refilter(); }},
      {"Layer::changed", [&] { stage.night().setOpacity(0.5F); }},
      {"Transaction::Transaction", [&] { LayerTree::Transaction t(stage.layers()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_DEATH(onAnotherThread(c.call), std::string(c.function) + ".*called off (the main|its owning) thread");
    c.call();
  }
  EXPECT_EQ(h.exitStatus(), std::nullopt);
}

}  // namespace
}  // namespace wrenmoor
