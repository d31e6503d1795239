/*
 * Checks the displays and windows the capture service lists against what the test knows of its X
 * server. The window tests make their windows over the test's own connection, ask for the content
 * through the harness, which blocks until the answer comes, and compare ids, stacking order, owner
 * or level. The windows must exist before the content is asked for, since each answer is taken
 * once and compared as it stands.
 */
#include <algorithm>

#include "capture_harness.h"

namespace wrenmoor::capture_test {
namespace {

using CaptureContent = CaptureTest;

// The result points into `content.windows`, so it is good only while `content` lives unchanged;
// null when the window is not listed.
const CaptureWindow* find(const ShareableContent& content, xcb_window_t window) {
  const auto found = std::find_if(content.windows.begin(), content.windows.end(),
                                  [&](const CaptureWindow& w) { return raw(w.id) == window; });
  return found != content.windows.end() ? &*found : nullptr;
}

TEST_F(CaptureContent, ListsTheActiveOutputs) {
  const auto [content, error] = h.content();
  ASSERT_FALSE(error.has_value()) << error->code;
  ASSERT_TRUE(content);
  ASSERT_FALSE(content->displays.empty());
  EXPECT_TRUE(std::any_of(content->displays.begin(), content->displays.end(),
                          [&](const CaptureDisplay& d) { return raw(d.id) == x.output().output; }));
}

TEST_F(CaptureContent, ListsEveryChildOfTheRootBottomToTopMappedOrNot) {
  std::vector<xcb_window_t> made;
  made.reserve(4);
  // Windows 0 and 2 are mapped, 1 and 3 are not, so a listing that skipped unmapped windows would
  // lose two of the four.
  for (int i = 0; i < 4; ++i) made.push_back(x.make({.rgb = 0x102030u * static_cast<Rgb>(i), .mapped = i % 2 == 0}));
  // Raised last: the stacking order, not the order of creation, is what counts.
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(x.get(), made[0], XCB_CONFIG_WINDOW_STACK_MODE, &above);
  // The service has its own connection to the server, so the raise must be carried out before it
  // is asked for the content.
  x.sync();
  const std::vector<xcb_window_t> expected = {made[1], made[2], made[3], made[0]};

  const auto [content, error] = h.content();
  ASSERT_TRUE(content) << (error ? error->code : 0);
  std::vector<xcb_window_t> listed;
  for (const CaptureWindow& w : content->windows) listed.push_back(raw(w.id));
  EXPECT_EQ(listed, x.children());
  std::vector<xcb_window_t> ours;
  // Root children the test did not make are left out, with the listed order kept: made as 0, 1, 2,
  // 3 and with 0 raised, the four must read 1, 2, 3, 0.
  for (xcb_window_t w : listed)
    if (std::find(made.begin(), made.end(), w) != made.end()) ours.push_back(w);
  EXPECT_EQ(ours, expected);
}

struct OwnerCase {
  const char* name;
  bool overrideRedirect;
  bool mapped;
  std::optional<std::uint32_t> netWmPid;
};

// Named in test listings, not dumped as bytes.
void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }

class OwnerAndLevel : public testing::TestWithParam<OwnerCase> {};

// X-Resource names the local client that made the window; a _NET_WM_PID that
// says otherwise does not win over it.
TEST_P(OwnerAndLevel, OwnerIsTheTestsPidAndLevelFollowsOverrideRedirect) {
  Harness h;
  const OwnerCase& c = GetParam();
  const xcb_window_t window =
      h.display().make({.overrideRedirect = c.overrideRedirect, .mapped = c.mapped, .netWmPid = c.netWmPid});
  const auto [content, error] = h.content();
  ASSERT_TRUE(content) << (error ? error->code : 0);
  const CaptureWindow* listed = find(*content, window);
  ASSERT_NE(listed, nullptr);
  // The harness connects from this very process, so its pid is expected in every case, also where
  // the property claims pid 1.
  EXPECT_EQ(listed->owner, std::optional<pid_t>(getpid()));
  EXPECT_EQ(listed->layer, c.overrideRedirect ? STAGE_LEVEL : 0);
}

INSTANTIATE_TEST_SUITE_P(Capture, OwnerAndLevel,
                         testing::Values(OwnerCase{"Managed", false, true, std::nullopt},
                                         OwnerCase{"Unmapped", false, false, std::nullopt},
                                         OwnerCase{"OverrideRedirect", true, true, std::nullopt},
                                         OwnerCase{"OverrideRedirectUnmapped", true, false, std::nullopt},
                                         OwnerCase{"ForeignNetWmPid", false, true, 1},
                                         OwnerCase{"OverrideRedirectForeignNetWmPid", true, true, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

// Without X-Resource the owner can only come from _NET_WM_PID, and is unknown without it.
TEST(CaptureContentWithoutXResource, OwnerComesFromNetWmPid) {
  Harness h(e2e::XvfbOptions{.extraArgs = {"-extension", "X-Resource"}});
  const xcb_window_t claimed = h.display().make({.netWmPid = 4242});
  // Carries no _NET_WM_PID, so with the extension off nothing names its owner.
  const xcb_window_t silent = h.display().make({});
  const auto [content, error] = h.content();
  ASSERT_TRUE(content) << (error ? error->code : 0);
  ASSERT_NE(find(*content, claimed), nullptr);
  ASSERT_NE(find(*content, silent), nullptr);
  EXPECT_EQ(find(*content, claimed)->owner, std::optional<pid_t>(4242));
  EXPECT_EQ(find(*content, silent)->owner, std::nullopt);
}

}  // namespace
}  // namespace wrenmoor::capture_test
