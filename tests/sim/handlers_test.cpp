#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/subscription.h"

namespace wrenmoor {
namespace {

// A handler may end another's subscription and call the handlers again from
// inside (handling one event may take in the next ones): every handler still
// subscribed gets the event it was called with, and the ended one nothing more.
TEST(Handlers, ACallInsideACallSkipsNoHandler) {
  Handlers<int> handlers;
  std::vector<std::string> seen;
  Subscription zeroth = handlers.add([&](int n) { seen.push_back("zeroth " + std::to_string(n)); });
  const Subscription first = handlers.add([&](int n) {
    seen.push_back("first " + std::to_string(n));
    if (n != 1) return;
    zeroth.end();
    handlers(2);
  });
  const Subscription second = handlers.add([&](int n) { seen.push_back("second " + std::to_string(n)); });
  handlers(1);
  handlers(3);
  EXPECT_EQ(seen, (std::vector<std::string>{"zeroth 1", "first 1", "first 2", "second 2", "second 1", "first 3",
                                            "second 3"}));
}

}  // namespace
}  // namespace wrenmoor
