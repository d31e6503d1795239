// Telling Xwayland from other X servers: the verdict over a table of what a
// server shows, and the signs as a real Xvfb shows them, before and after a
// client sets Xwayland's output property on its output.
#include "platform/x11/display/xwayland.h"

#include <gtest/gtest.h>
#include <xcb/randr.h>

#include <cstdint>
#include <string_view>

#include "support/xvfb.h"

namespace wrenmoor::x11 {
namespace {

// Each sign suffices alone. An output name counts when it starts with XWAYLAND in capitals and a
// digit follows: XWAYLAND12 does, even behind HDMI-1, while XWAYLAND, XWAYLANDX and MY-XWAYLAND0
// do not.
TEST(Xwayland, VerdictFollowsAnyOneSign) {
  const struct {
    const char* name;
    XwaylandSigns signs;
    bool xwayland;
  } cases[] = {
      {"Xvfb", {false, {"screen"}, false}, false},
      {"XorgDummy", {false, {"DUMMY0", "DUMMY1"}, false}, false},
      {"NoOutputs", {false, {}, false}, false},
      {"Extension", {true, {}, false}, true},
      {"NamedOutput", {false, {"XWAYLAND0"}, false}, true},
      {"LaterNamedOutput", {false, {"HDMI-1", "XWAYLAND12"}, false}, true},
      {"EmulationProperty", {false, {"HEADLESS-1"}, true}, true},
      {"PrefixAlone", {false, {"XWAYLAND"}, false}, false},
      {"PrefixThenLetters", {false, {"XWAYLANDX"}, false}, false},
      {"LowerCase", {false, {"xwayland0"}, false}, false},
      {"PrefixInside", {false, {"MY-XWAYLAND0"}, false}, false},
  };
  // A failed row does not end the loop, so one run names every wrong verdict.
  for (const auto& c : cases) EXPECT_EQ(isXwayland(c.signs), c.xwayland) << c.name;
}

TEST(Xwayland, XvfbShowsNoSignUntilItsOutputCarriesTheProperty) {
  const e2e::Xvfb server;
  // Declared after the server, so the connection closes before the server is torn down.
  const e2e::XConnection x = server.connect();
  xcb_connection_t* c = x.get();
  const xcb_window_t root = x.screen().root;
  // RandR has a client announce the version it speaks before its other requests.
  const e2e::Owned<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  ASSERT_NE(version, nullptr);

  const XwaylandSigns plain = readXwaylandSigns(c, root);
  EXPECT_FALSE(plain.extension);
  EXPECT_FALSE(plain.randrEmulation);
  ASSERT_FALSE(plain.outputNames.empty());
  EXPECT_FALSE(isXwayland(plain));

  const e2e::Owned<xcb_randr_get_screen_resources_current_reply_t> resources(
      xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr));
  ASSERT_NE(resources, nullptr);
  // Indexing the first output below needs at least one.
  ASSERT_GT(xcb_randr_get_screen_resources_current_outputs_length(resources.get()), 0);
  const xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources.get())[0];
  const std::string_view name = "RANDR Emulation";
  // The 0 asks the server to create the atom if no client has used the name yet, as may be the
  // case on a fresh Xvfb.
  const e2e::Owned<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  ASSERT_NE(atom, nullptr);
  const std::uint32_t on = 1;
  // The checked form waits for the server's verdict, so the property is in place before the signs
  // are read again. Null means it was accepted.
  const e2e::Owned<xcb_generic_error_t> refused(
      xcb_request_check(c, xcb_randr_change_output_property_checked(c, output, atom->atom, XCB_ATOM_INTEGER, 32,
                                                                    XCB_PROP_MODE_REPLACE, 1, &on)));
  ASSERT_EQ(refused, nullptr);

  const XwaylandSigns marked = readXwaylandSigns(c, root);
  EXPECT_TRUE(marked.randrEmulation);
  // With the names unchanged, the new verdict cannot come from an output's name.
  EXPECT_EQ(marked.outputNames, plain.outputNames);
  EXPECT_TRUE(isXwayland(marked));
}

}  // namespace
}  // namespace wrenmoor::x11
