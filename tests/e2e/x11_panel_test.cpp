// The panel the program announces in "ready" is a real window on the server: an
// unmapped override-redirect top-level over the output's CRTC, named, with an
// empty input region; a display number that names no output gets "no-screen";
// a server that goes away fails the stage with "display-changed".
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "support/outputs.h"
#include "support/png_size.h"
#include "support/scratch_dir.h"
#include "support/screen_image.h"
#include "support/stage_process.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {
namespace {

xcb_atom_t atom(const XConnection& x, const std::string& name) {
  const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      x.get(), xcb_intern_atom(x.get(), 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  if (!reply) throw std::runtime_error("cannot intern " + name);
  return reply->atom;
}

struct TextProperty {
  xcb_atom_t type = XCB_NONE;
  std::string value;
};

std::optional<TextProperty> textProperty(const XConnection& x, xcb_window_t window, xcb_atom_t property) {
  const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      x.get(), xcb_get_property(x.get(), 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
  if (!reply || reply->type == XCB_NONE || reply->format != 8) return std::nullopt;
  const auto* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return TextProperty{reply->type,
                      std::string(text, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())))};
}

// Everything the test looks at on the announced window, read while the program runs.
struct PanelWindow {
  xcb_window_t parent = XCB_NONE;
  std::uint8_t mapState = XCB_MAP_STATE_VIEWABLE;
  bool overrideRedirect = false;
  xcb_rectangle_t geometry{};
  std::optional<TextProperty> wmName;
  std::optional<TextProperty> netWmName;
  int inputRectangles = -1;
};

// Reads the window `wid`; fails the test when it does not exist.
PanelWindow readPanel(const XConnection& x, xcb_window_t wid) {
  xcb_connection_t* c = x.get();
  PanelWindow panel;
  const Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, wid), nullptr));
  const Owned<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, wid), nullptr));
  const Owned<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, wid), nullptr));
  if (!tree || !attributes || !geometry) {
    ADD_FAILURE() << "window " << wid << " does not exist";
    return panel;
  }
  panel.parent = tree->parent;
  panel.mapState = attributes->map_state;
  panel.overrideRedirect = attributes->override_redirect != 0;
  panel.geometry = {geometry->x, geometry->y, geometry->width, geometry->height};
  panel.wmName = textProperty(x, wid, XCB_ATOM_WM_NAME);
  panel.netWmName = textProperty(x, wid, atom(x, "_NET_WM_NAME"));
  const Owned<xcb_shape_get_rectangles_reply_t> input(
      xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, wid, XCB_SHAPE_SK_INPUT), nullptr));
  if (input) panel.inputRectangles = xcb_shape_get_rectangles_rectangles_length(input.get());
  return panel;
}

// The rectangles of `wid`'s input shape; nothing when the window is gone.
std::optional<std::vector<xcb_rectangle_t>> inputShape(const XConnection& x, xcb_window_t wid) {
  const Owned<xcb_shape_get_rectangles_reply_t> input(
      xcb_shape_get_rectangles_reply(x.get(), xcb_shape_get_rectangles(x.get(), wid, XCB_SHAPE_SK_INPUT), nullptr));
  if (!input) return std::nullopt;
  const xcb_rectangle_t* first = xcb_shape_get_rectangles_rectangles(input.get());
  return std::vector<xcb_rectangle_t>(first, first + xcb_shape_get_rectangles_rectangles_length(input.get()));
}

// Waits for a ShapeNotify about an input shape (after xcb_shape_select_input);
// false at the deadline or when the connection fails.
bool awaitInputShapeNotify(const XConnection& x, Deadline deadline) {
  const std::uint8_t shapeNotify = xcb_get_extension_data(x.get(), &xcb_shape_id)->first_event + XCB_SHAPE_NOTIFY;
  for (;;) {
    while (const Owned<xcb_generic_event_t> event{xcb_poll_for_event(x.get())}) {
      if ((event->response_type & 0x7f) != shapeNotify) continue;
      if (reinterpret_cast<const xcb_shape_notify_event_t&>(*event).shape_kind == XCB_SHAPE_SK_INPUT) return true;
    }
    if (xcb_connection_has_error(x.get()) != 0) return false;
    pollfd readable{xcb_get_file_descriptor(x.get()), POLLIN, 0};
    if (poll(&readable, 1, pollTimeout(deadline)) == 0) return false;
  }
}

std::vector<std::string> argsFor(std::uint32_t display) { return {std::to_string(display), std::to_string(getpid())}; }

struct PanelCase {
  const char* name;
  const char* geometry;                  // of the Xvfb screen
  std::optional<std::string> resources;  // RESOURCE_MANAGER on the root, when set
  double scale;                          // pixels per point the program should take from it
};

void PrintTo(const PanelCase& c, std::ostream* out) { *out << c.name; }

// Scales that are not whole numbers and widths they do not divide catch a
// panel that misses the output by a rounding.
const std::vector<PanelCase> PANEL_CASES = {
    {"NoResources", "1280x800x24", std::nullopt, 1},
    {"Dpi72", "1280x800x24", "Xft.dpi:\t72\n", 1},  // below 96 dpi still one pixel a point
    {"Dpi192", "1280x800x24", "Xft.dpi:\t192\n", 2},
    {"Dpi144OddWidth", "1366x768x24", "Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5},
    {"UnreadableDpi", "1024x768x24", "Xft.dpi:\tlarge\n", 1},
};

class X11PanelTest : public testing::TestWithParam<PanelCase> {};

TEST_P(X11PanelTest, ReadyNamesAnUnmappedClickThroughPanelOverTheOutput) {
  const PanelCase& param = GetParam();
  Xvfb server({.geometry = param.geometry, .extraArgs = {}});
  const XConnection x = server.connect();
  if (param.resources) {
    // The server runs with -noreset, so the property outlives this connection too.
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, x.screen().root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(param.resources->size()), param.resources->data());
    // A round trip: the property is set before the program starts.
    const Owned<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
  }
  const ActiveOutput output = activeOutput(x);

  StageProcess stage(argsFor(output.output), server.environment());
  const auto ready = stage.nextEvent();
  ASSERT_TRUE(ready.has_value()) << "no event before the deadline";
  ASSERT_EQ(ready->value("e", ""), "ready") << *ready;
  ASSERT_TRUE(ready->contains("wid") && (*ready)["wid"].is_number_unsigned()) << *ready;
  const auto wid = (*ready)["wid"].get<xcb_window_t>();

  const PanelWindow panel = readPanel(x, wid);
  EXPECT_EQ(panel.parent, x.screen().root) << "not a top-level window";
  EXPECT_EQ(panel.mapState, XCB_MAP_STATE_UNMAPPED);
  EXPECT_TRUE(panel.overrideRedirect);
  EXPECT_EQ(panel.geometry.x, output.pixels.x);
  EXPECT_EQ(panel.geometry.y, output.pixels.y);
  EXPECT_EQ(panel.geometry.width, output.pixels.width);
  EXPECT_EQ(panel.geometry.height, output.pixels.height);
  ASSERT_TRUE(panel.wmName.has_value()) << "no WM_NAME";
  EXPECT_EQ(panel.wmName->type, XCB_ATOM_STRING);
  EXPECT_EQ(panel.wmName->value, "Wrenmoor stage");
  ASSERT_TRUE(panel.netWmName.has_value()) << "no _NET_WM_NAME";
  EXPECT_EQ(panel.netWmName->type, atom(x, "UTF8_STRING"));
  EXPECT_EQ(panel.netWmName->value, "Wrenmoor stage");
  EXPECT_EQ(panel.inputRectangles, 0) << "the input region is not empty: clicks would not pass through";

  // The layout is drawn one point to `scale` pixels, so the display in points
  // (the size of a "layers" shot) must fill the panel: wider, and part of the
  // layout falls off it; narrower, and part of the panel stays empty.
  const ScratchDir dir;
  const std::string path = (dir / "layers.png").string();
  ASSERT_TRUE(stage.send(nlohmann::json{{"t", "shot"}, {"what", "layers"}, {"path", path}}.dump()));
  const auto shot = stage.nextEvent();
  ASSERT_TRUE(shot.has_value() && shot->value("ok", false)) << (shot ? shot->dump() : "no answer to \"shot\"");
  const auto points = pngSize(path);
  ASSERT_TRUE(points.has_value()) << "no PNG written";
  // Within a point: a display that the scale does not divide has a fraction of a point left over.
  EXPECT_NEAR(points->first * param.scale, output.pixels.width, param.scale);
  EXPECT_NEAR(points->second * param.scale, output.pixels.height, param.scale);

  // At the end of its input the program ends; by then "ready" must not have come again.
  stage.closeStdin();
  stage.waitExit();
  while (const auto event = stage.nextEvent()) EXPECT_NE(event->value("e", ""), "ready") << *event;
}

std::string caseName(const testing::TestParamInfo<PanelCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Screens, X11PanelTest, testing::ValuesIn(PANEL_CASES), caseName);

// "through" false makes the panel take clicks everywhere; true empties the input region again.
TEST(X11PanelInput, ThroughSwitchesTheInputRegion) {
  Xvfb server;
  const XConnection x = server.connect();
  const ActiveOutput output = activeOutput(x);
  StageProcess stage(argsFor(output.output), server.environment());
  const auto ready = stage.nextEvent();
  ASSERT_TRUE(ready.has_value() && ready->value("e", "") == "ready") << (ready ? ready->dump() : "no event");
  const auto wid = (*ready)["wid"].get<xcb_window_t>();
  xcb_shape_select_input(x.get(), wid, 1);
  // Carried out before the program can act on "through": a request only
  // flushed may be read after the program's, and its event goes to no one.
  sync(x);

  ASSERT_TRUE(stage.send(R"({"t":"through","on":false})"));
  ASSERT_TRUE(awaitInputShapeNotify(x, within(DEFAULT_WAIT))) << "the input shape did not change";
  const auto whole = inputShape(x, wid);
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->size(), 1U) << "the input region is not one rectangle";
  EXPECT_EQ((*whole)[0].x, 0);
  EXPECT_EQ((*whole)[0].y, 0);
  EXPECT_EQ((*whole)[0].width, output.pixels.width);
  EXPECT_EQ((*whole)[0].height, output.pixels.height);

  ASSERT_TRUE(stage.send(R"({"t":"through","on":true})"));
  ASSERT_TRUE(awaitInputShapeNotify(x, within(DEFAULT_WAIT))) << "the input shape did not change back";
  const auto empty = inputShape(x, wid);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty()) << "clicks would not pass through";
}

// RandR XIDs and windows that are not outputs: the program must match outputs only.
TEST(X11NoScreen, NumbersThatNameNoOutputGetNoScreen) {
  Xvfb server;
  const XConnection x = server.connect();
  const ActiveOutput output = activeOutput(x);
  const struct {
    const char* what;
    std::uint32_t display;
  } cases[] = {{"the output's CRTC", output.crtc}, {"the root window", x.screen().root}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StageProcess stage(argsFor(c.display), server.environment());
    stage.closeStdin();
    EXPECT_EQ(stage.waitExit(), ExitStatus::exited(3));
    const auto event = stage.nextEvent();
    ASSERT_TRUE(event.has_value()) << "no event on stdout";
    EXPECT_EQ(*event, (nlohmann::json{{"e", "failed"}, {"why", "no-screen"}}));
    const auto extra = stage.nextLine();
    EXPECT_FALSE(extra.has_value()) << "a further stdout line: " << *extra;
  }
}

// The main connection breaking is the display going away: the program cannot go on.
TEST(X11ServerGone, BrokenConnectionFailsWithDisplayChanged) {
  auto server = std::make_unique<Xvfb>();
  const ActiveOutput output = activeOutput(server->connect());
  StageProcess stage(argsFor(output.output), server->environment());
  const auto ready = stage.nextEvent();
  ASSERT_TRUE(ready.has_value());
  ASSERT_EQ(ready->value("e", ""), "ready") << *ready;

  server.reset();
  const auto event = stage.nextEvent();
  ASSERT_TRUE(event.has_value()) << "no event after the server went away";
  EXPECT_EQ(*event, (nlohmann::json{{"e", "failed"}, {"why", "display-changed"}}));
  EXPECT_EQ(stage.waitExit(), ExitStatus::exited(3));
}

}  // namespace
}  // namespace wrenmoor::e2e
