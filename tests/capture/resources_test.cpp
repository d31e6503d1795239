#include <map>
#include <set>

#include "capture_harness.h"

namespace wrenmoor::capture_test {
namespace {

using CaptureResources = CaptureTest;

// The resource bases of the server's clients, the server itself left out.
std::set<std::uint32_t> clients(xcb_connection_t* c) {
  Owned<xcb_res_query_clients_reply_t> reply(xcb_res_query_clients_reply(c, xcb_res_query_clients(c), nullptr));
  if (!reply) throw std::runtime_error("X-Resource QueryClients failed");
  std::set<std::uint32_t> bases;
  for (auto it = xcb_res_query_clients_clients_iterator(reply.get()); it.rem > 0; xcb_res_client_next(&it))
    if (it.data->resource_base != 0) bases.insert(it.data->resource_base);
  return bases;
}

// What the client with resource base `base` holds on the server, by type name.
std::map<std::string, std::uint32_t> resources(const TestDisplay& x, std::uint32_t base) {
  xcb_connection_t* c = x.get();
  Owned<xcb_res_query_client_resources_reply_t> reply(
      xcb_res_query_client_resources_reply(c, xcb_res_query_client_resources(c, base), nullptr));
  if (!reply) throw std::runtime_error("X-Resource QueryClientResources failed");
  std::map<std::string, std::uint32_t> held;
  for (auto it = xcb_res_query_client_resources_types_iterator(reply.get()); it.rem > 0; xcb_res_type_next(&it)) {
    Owned<xcb_get_atom_name_reply_t> name(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, it.data->resource_type), nullptr));
    const std::string type =
        name ? std::string(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get())) : "?";
    held[type] += it.data->count;
  }
  return held;
}

std::uint32_t total(const std::map<std::string, std::uint32_t>& held) {
  std::uint32_t sum = 0;
  for (const auto& [type, count] : held) sum += count;
  return sum;
}

std::string describe(const std::map<std::string, std::uint32_t>& held) {
  std::string text;
  for (const auto& [type, count] : held) text += " " + type + "=" + std::to_string(count);
  return text;
}

// The resource base of the one client that redirects windows: the capture's.
std::uint32_t captureClient(const TestDisplay& x) {
  std::vector<std::uint32_t> watching;
  std::string seen;
  for (std::uint32_t base : clients(x.get())) {
    const auto held = resources(x, base);
    seen += "\n" + describe(held);
    if (held.contains("CompositeClientWindow")) watching.push_back(base);
  }
  if (watching.size() != 1) throw std::runtime_error("cannot tell which client is the capture's:" + seen);
  return watching.front();
}

TEST_F(CaptureResources, StayBoundedWhileManyWindowsComeAndGo) {
  constexpr int BATCHES = 10;
  constexpr int PER_BATCH = 50;
  // A window for the capture to redirect: its is the one client that does.
  x.make({.x = 0, .y = 0, .width = 10, .height = 10, .rgb = 0x102030u});
  ASSERT_NO_FATAL_FAILURE(h.startSettled());
  const std::uint32_t capture = captureClient(x);

  const auto start = resources(x, capture);
  std::uint32_t peak = 0;
  for (int batch = 0; batch < BATCHES; ++batch) {
    std::vector<xcb_window_t> made;
    made.reserve(PER_BATCH);
    for (int i = 0; i < PER_BATCH; ++i) {
      made.push_back(x.make({.x = static_cast<std::int16_t>(20 * i),
                             .y = static_cast<std::int16_t>(10 * batch),
                             .width = 60,
                             .height = 40,
                             .rgb = 0x010203u * static_cast<Rgb>(i + batch)}));
    }
    ASSERT_NO_FATAL_FAILURE(h.settle());
    peak = std::max(peak, total(resources(x, capture)));
    for (xcb_window_t w : made) xcb_destroy_window(x.get(), w);
    x.sync();
    ASSERT_NO_FATAL_FAILURE(h.settle());
  }
  const auto end = resources(x, capture);
  RecordProperty("resources_start", static_cast<int>(total(start)));
  RecordProperty("resources_peak", static_cast<int>(peak));
  RecordProperty("resources_end", static_cast<int>(total(end)));
  // Each shown window costs a damage watch, a pixmap and a picture while it is there.
  EXPECT_GE(peak, total(start) + 2 * PER_BATCH) << "the windows were not tracked: the measure would prove nothing";
  EXPECT_LE(total(end), total(start) + 8) << "at the start:" << describe(start) << "\nat the end:" << describe(end);
}

// Windows that a window manager takes into frames leave the root: they are
// drawn with their frames, and the capture lets go of them.
TEST_F(CaptureResources, LetGoOfWindowsThatLeaveTheRoot) {
  constexpr int WINDOWS = 20;
  const xcb_window_t frame = x.make({.x = 0, .y = 0, .width = 400, .height = 300, .rgb = 0x102030u});
  ASSERT_NO_FATAL_FAILURE(h.startSettled());
  const std::uint32_t capture = captureClient(x);
  const std::uint32_t start = resources(x, capture)["CompositeClientWindow"];
  std::vector<xcb_window_t> made;
  made.reserve(WINDOWS);
  for (int i = 0; i < WINDOWS; ++i)
    made.push_back(
        x.make({.x = static_cast<std::int16_t>(500 + 10 * i), .y = 10, .width = 60, .height = 40, .rgb = 0x405060u}));
  ASSERT_NO_FATAL_FAILURE(h.settle());
  ASSERT_EQ(resources(x, capture)["CompositeClientWindow"], start + WINDOWS) << "the new windows were not redirected";
  for (xcb_window_t w : made) xcb_reparent_window(x.get(), w, frame, 10, 10);
  x.sync();
  ASSERT_NO_FATAL_FAILURE(h.settle());
  EXPECT_EQ(resources(x, capture)["CompositeClientWindow"], start) << describe(resources(x, capture));
}

}  // namespace
}  // namespace wrenmoor::capture_test
