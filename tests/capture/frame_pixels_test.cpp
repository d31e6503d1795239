/*
 * Checks the pixels of captured frames against tables of windows and expected colours. Each case
 * gets a fresh server, a compositor if it names one, then its windows, and last a stream that
 * leaves out the excluded ones; a frame is read back and sampled at the probes. Probes are in
 * frame pixels while windows are placed in output pixels, so the two differ by the scale when a
 * case sets its own size.
 */
#include <optional>

#include "capture_harness.h"
#include "support/desktop_session.h"

namespace wrenmoor::capture_test {
namespace {

struct Arrangement {
  const char* name;
  std::vector<WindowSpec> windows;                     // made bottom to top
  std::vector<std::size_t> excluded;                   // indices into `windows`
  std::optional<PixelSize> size;                       // of the frames; the output's when absent
  std::vector<Probe> probes;                           // in frame pixels
  e2e::Compositor compositor = e2e::Compositor::None;  // running before the stream starts
};

// Named in test listings, not dumped as bytes.
void PrintTo(const Arrangement& c, std::ostream* out) { *out << c.name; }

class FramePixels : public testing::TestWithParam<Arrangement> {};

TEST_P(FramePixels, FirstFrameShowsTheArrangement) {
  const Arrangement& a = GetParam();
  Harness h;
  // Declared after `h`, so it is destroyed first, while the server and the connection it was given
  // still exist.
  std::optional<e2e::DesktopSession> desktop;
  if (a.compositor != e2e::Compositor::None) {
    desktop.emplace(h.server(), h.display().connection());
    desktop->startCompositor(a.compositor);
  }
  std::vector<WindowId> excluded;
  std::vector<xcb_window_t> made;
  for (const WindowSpec& spec : a.windows) made.push_back(h.display().make(spec));
  // `made` runs parallel to `a.windows`, so an index from the table picks the id the server knows.
  // It is not range-checked: each index must be below the number of windows.
  for (std::size_t i : a.excluded) excluded.push_back(WindowId{made[i]});
  // A fatal assertion inside `startStream` only leaves that function; the wrapper ends the test
  // too, before it waits for a frame that cannot come.
  ASSERT_NO_FATAL_FAILURE(h.startStream(h.filter(excluded), h.configuration(a.size)));
  // With 0 frames seen, one delivered before this call counts as well, so nothing is lost if the
  // stream was quicker than the test.
  const SurfaceRef frame = h.nextFrame(0);
  // `nextFrame` reports a missing frame without ending the test, so this stops it before the null
  // frame is used.
  ASSERT_TRUE(frame);
  const PixelSize size = a.size.value_or(h.display().outputSize());
  EXPECT_EQ(frame->width(), size.width);
  EXPECT_EQ(frame->height(), size.height);
  const Image image = read(frame);
  // Compared as text so that one failure lists every wrong probe with the colour found there.
  EXPECT_EQ(mismatches(image, a.probes), "");
}

// The half-alpha colours follow from 0x80 of 255: red keeps 128 (0x80) and the blue below keeps
// 255 - 128 = 127 (0x7f), giving 0x80007f. In the half-size case the 1280 by 800 output shrinks to
// 640 by 400, so the red window from 200 to 400 covers 100 to 200 in the frame: 110 and 190 are
// red, 90 and 210 are not. Those probes stay 10 pixels off the edges, where scaling may mix
// colours.
INSTANTIATE_TEST_SUITE_P(
    Capture, FramePixels,
    testing::Values(
        Arrangement{"TopWindowWins",
                    {{.x = 100, .y = 100, .width = 200, .height = 200, .rgb = RED},
                     {.x = 200, .y = 200, .width = 200, .height = 200, .rgb = GREEN}},
                    {},
                    {},
                    {{150, 150, RED}, {250, 250, GREEN}, {350, 350, GREEN}, {50, 50, NOTHING}, {450, 450, NOTHING}}},
        // A compositing manager blends an ARGB window with what lies below:
        // over blue, half red and half blue; over nothing (black), half red.
        Arrangement{"HalfAlphaBlendsOverOpaqueUnderACompositingManager",
                    {{.x = 100, .y = 100, .width = 300, .height = 300, .rgb = BLUE},
                     {.x = 200, .y = 200, .width = 300, .height = 300, .rgb = RED, .alpha = 0x80}},
                    {},
                    {},
                    {{150, 150, BLUE}, {300, 300, 0x80007f}, {450, 450, 0x800000}},
                    e2e::Compositor::Xcompmgr},
        // Without one the server copies it to the screen, its alpha dropped:
        // half red over blue as over nothing, as the screen shows it.
        Arrangement{"HalfAlphaShowsCopiedWithoutACompositingManager",
                    {{.x = 100, .y = 100, .width = 300, .height = 300, .rgb = BLUE},
                     {.x = 200, .y = 200, .width = 300, .height = 300, .rgb = RED, .alpha = 0x80}},
                    {},
                    {},
                    {{150, 150, BLUE}, {300, 300, 0x800000}, {450, 450, 0x800000}}},
        Arrangement{"ExcludedWindowShowsWhatLiesBelow",
                    {{.x = 100, .y = 100, .width = 200, .height = 200, .rgb = RED},
                     {.x = 200, .y = 200, .width = 200, .height = 200, .rgb = GREEN},
                     {.x = 0, .y = 500, .width = 50, .height = 50, .rgb = BLUE}},
                    {1},
                    {},
                    {{250, 250, RED}, {350, 350, NOTHING}, {25, 525, BLUE}}},
        Arrangement{"WindowsPartlyOffTheOutputAreClipped",
                    {{.x = -100, .y = -100, .width = 200, .height = 200, .rgb = RED},
                     {.x = 1180, .y = 700, .width = 400, .height = 400, .rgb = GREEN}},
                    {},
                    {},
                    {{0, 0, RED},
                     {90, 90, RED},
                     {110, 110, NOTHING},
                     {1279, 799, GREEN},
                     {1190, 710, GREEN},
                     {1170, 690, NOTHING}}},
        Arrangement{"HalfSizeKeepsColoursAtScaledPositions",
                    {{.x = 200, .y = 200, .width = 200, .height = 200, .rgb = RED},
                     {.x = 800, .y = 400, .width = 200, .height = 200, .rgb = BLUE}},
                    {},
                    PixelSize{640, 400},
                    {{150, 150, RED},
                     {110, 110, RED},
                     {190, 190, RED},
                     {90, 90, NOTHING},
                     {210, 210, NOTHING},
                     {450, 250, BLUE},
                     {390, 250, NOTHING}}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace wrenmoor::capture_test
