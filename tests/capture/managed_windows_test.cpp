// Under a reparenting window manager an application knows only its client
// window, inside a frame the manager owns: the content lists the client in
// place of its frame, and leaving the client out leaves the whole frame out.
#include <algorithm>

#include "capture_harness.h"
#include "support/desktop_session.h"
#include "support/screen_image.h"

namespace wrenmoor::capture_test {
namespace {

using e2e::awaitFramed;
using e2e::DesktopSession;
using e2e::topOf;
using e2e::WindowManager;

class ManagedWindows : public testing::Test {
 protected:
  ManagedWindows() { session.startWindowManager(WindowManager::Openbox); }

  // A client window of the test, once the manager has framed it; its frame's rectangle in `frame`.
  xcb_window_t framedClient(const WindowSpec& spec, xcb_rectangle_t& frame) {
    const xcb_window_t client = x.make(spec);
    const auto framed = awaitFramed(x.connection(), client, e2e::within(DEFAULT_WAIT));
    if (!framed) throw std::runtime_error("the window manager did not frame the window: " + session.messages());
    frame = *framed;
    return client;
  }

  Harness h;
  TestDisplay& x = h.display();
  DesktopSession session{h.server(), x.connection()};
};

// Listed at the frame's place, under the client's id, with the application's
// pid (not the manager's, which made the frame) and the frame's level;
// override-redirect windows, which no manager frames, stand for themselves.
TEST_F(ManagedWindows, ContentListsTheClientInPlaceOfItsFrame) {
  xcb_rectangle_t frame{};
  const xcb_window_t client = framedClient({.rgb = RED}, frame);
  const xcb_window_t high = x.make({.rgb = GREEN, .overrideRedirect = true});
  const xcb_window_t holder = topOf(x.connection(), client);
  ASSERT_NE(holder, client);

  const auto [content, error] = h.content();
  ASSERT_TRUE(content) << (error ? error->code : 0);
  std::vector<xcb_window_t> listed;
  for (const CaptureWindow& w : content->windows) listed.push_back(raw(w.id));
  std::vector<xcb_window_t> expected = x.children();
  std::replace(expected.begin(), expected.end(), holder, client);
  EXPECT_EQ(listed, expected) << "the frame " << holder << " is not stood for by its client " << client;
  for (const CaptureWindow& w : content->windows) {
    if (raw(w.id) == client) {
      EXPECT_EQ(w.owner, std::optional<pid_t>(getpid())) << "the client's owner";
      EXPECT_EQ(w.layer, 0);
    }
    if (raw(w.id) == high) {
      EXPECT_EQ(w.owner, std::optional<pid_t>(getpid())) << "the override-redirect window's owner";
      EXPECT_EQ(w.layer, STAGE_LEVEL);
    }
  }
}

// A frame built by hand, as window managers nest them: window 0 is the child of
// the root, each other one a child of the one `parents` names; some carry
// WM_STATE. The client found stands for window 0.
struct Nest {
  const char* name;
  std::vector<int> parents;         // -1: the root
  std::vector<bool> wmState;        // per window
  std::optional<int> inClientList;  // the window the root's _NET_CLIENT_LIST names
  int client;                       // the window listed in place of window 0
};

void PrintTo(const Nest& n, std::ostream* out) { *out << n.name; }

class ClientSearch : public testing::TestWithParam<Nest> {};

TEST_P(ClientSearch, FindsTheClientAsTheIcccmSays) {
  const Nest& n = GetParam();
  Harness h;
  TestDisplay& x = h.display();
  std::vector<xcb_window_t> made;
  for (std::size_t i = 0; i < n.parents.size(); ++i) {
    const int parent = n.parents[i];
    made.push_back(x.make({.width = 50,
                           .height = 50,
                           .parent = parent < 0 ? xcb_window_t{XCB_NONE} : made[static_cast<std::size_t>(parent)]}));
    if (n.wmState[i]) {
      const std::uint32_t normal[] = {1, XCB_NONE};
      xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, made.back(), x.atom("WM_STATE"), x.atom("WM_STATE"), 32, 2,
                          normal);
    }
  }
  if (n.inClientList) {
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, x.root(), x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, 1,
                        &made[*n.inClientList]);
  }
  x.sync();
  const auto [content, error] = h.content();
  ASSERT_TRUE(content) << (error ? error->code : 0);
  const std::vector<xcb_window_t> children = x.children();
  const auto top = std::find(children.begin(), children.end(), made[0]) - children.begin();
  ASSERT_EQ(content->windows.size(), children.size());
  EXPECT_EQ(raw(content->windows[static_cast<std::size_t>(top)].id), made[n.client]);
}

INSTANTIATE_TEST_SUITE_P(
    Capture, ClientSearch,
    testing::Values(Nest{"TheTopItself", {-1}, {true}, {}, 0}, Nest{"NoClient", {-1, 0}, {false, false}, {}, 0},
                    Nest{"InAFrame", {-1, 0, 0}, {false, false, true}, {}, 2},
                    Nest{"InAWrapper", {-1, 0, 0, 2}, {false, false, false, true}, {}, 3},
                    // Below the first child before the second child's children.
                    Nest{"DepthFirst", {-1, 0, 0, 1, 3, 2}, {false, false, false, false, true, true}, {}, 4},
                    Nest{"ListedInAWrapper", {-1, 0, 0, 2}, {false, false, false, true}, 3, 3},
                    // A list left behind by a manager that is gone names a window no longer managed.
                    Nest{"StaleListing", {-1, 0, 0}, {false, false, true}, 1, 2}),
    [](const auto& test) { return std::string(test.param.name); });

// Every pixel of `frame` (root pixels, the output at the origin) that lies
// outside `other` is `rgb`; the first one that is not, described.
std::string frameShows(const Image& image, xcb_rectangle_t frame, xcb_rectangle_t other, Rgb rgb) {
  const auto inside = [](xcb_rectangle_t r, int px, int py) {
    return px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height;
  };
  for (int py = std::max<int>(frame.y, 0); py < std::min(frame.y + frame.height, image.height()); ++py)
    for (int px = std::max<int>(frame.x, 0); px < std::min(frame.x + frame.width, image.width()); ++px)
      if (!inside(other, px, py) && !near(image.at(px, py), rgb))
        return "(" + std::to_string(px) + ", " + std::to_string(py) + ") is " + hex(image.at(px, py));
  return "";
}

// The frame goes with the client, decorations included, and the frame a
// restarted manager makes for it goes too; the other client stays.
TEST_F(ManagedWindows, ExcludingAClientLeavesItsWholeFrameOutAcrossARestart) {
  xcb_rectangle_t secretFrame{};
  xcb_rectangle_t shownFrame{};
  const xcb_window_t secret = framedClient({.width = 300, .height = 200, .rgb = RED}, secretFrame);
  const xcb_window_t shown = framedClient({.width = 200, .height = 150, .rgb = GREEN}, shownFrame);
  const xcb_window_t firstHolder = topOf(x.connection(), secret);
  ASSERT_NO_FATAL_FAILURE(h.startSettled({WindowId{secret}}));
  // Each check repaints the client that stays, so that a new frame comes.
  Rgb paint = GREEN;
  const auto check = [&](const char* when) {
    paint = paint == GREEN ? BLUE : GREEN;
    // Counted before the change: its frame may come before this thread looks.
    const std::uint64_t before = h.collector().delivered();
    x.setColour(shown, paint);
    const SurfaceRef frame = h.nextFrame(before);
    ASSERT_TRUE(frame) << when;
    const Image image = read(frame);
    EXPECT_EQ(frameShows(image, secretFrame, shownFrame, NOTHING), "") << when;
    // The client that stays shows in the middle of its frame.
    const int mx = shownFrame.x + shownFrame.width / 2;
    const int my = shownFrame.y + shownFrame.height / 2;
    EXPECT_TRUE(near(image.at(mx, my), paint)) << when << ": " << hex(image.at(mx, my));
  };
  ASSERT_NO_FATAL_FAILURE(check("first"));

  session.startWindowManager(WindowManager::Openbox);
  const auto secretAgain = awaitFramed(x.connection(), secret, e2e::within(DEFAULT_WAIT));
  const auto shownAgain = awaitFramed(x.connection(), shown, e2e::within(DEFAULT_WAIT));
  ASSERT_TRUE(secretAgain && shownAgain) << session.messages();
  secretFrame = *secretAgain;
  shownFrame = *shownAgain;
  ASSERT_NE(topOf(x.connection(), secret), firstHolder) << "the restart made no new frame";
  h.settle();
  ASSERT_NO_FATAL_FAILURE(check("after the restart"));
}

}  // namespace
}  // namespace wrenmoor::capture_test
