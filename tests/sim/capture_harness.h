#pragma once

#include "command_harness.h"
#include "platform/sim/sim_surface.h"
#include "platform/sim/sim_windows.h"

namespace wrenmoor {

// A capture service that lists the display and the panel and answers at once.
inline void listDisplayAndPanel(CommandHarness& h, std::vector<CaptureWindow> more = {}) {
  auto& script = h.sim.capture().script();
  script.atOnce = {SimRequest::Content, SimRequest::Start};
  ShareableContent content{{{StageHarness::DISPLAY}}, {{SimWindows::DEFAULT_PANEL_NUMBER, 4242, 0}}};
  content.windows.insert(content.windows.end(), more.begin(), more.end());
  script.content = content;
}

inline Sample completeFrame(PixelSize size = {64, 36}) {
  return {Sample::Type::Screen, true, 0, makeSimSurface(size, {0, 0, 1, 1})};
}

// A stage playing a captured stream with `pic`.
inline Stage& playingCapture(CommandHarness& h) {
  listDisplayAndPanel(h);
  Stage& stage = h.begin();
  h.send(R"({"t":"stage","pic":{"x":100,"y":100,"width":640,"height":360}})");
  SimStream* stream = h.sim.capture().latestStream();
  if (stream == nullptr) throw std::runtime_error("no stream was made");
  stream->deliver(completeFrame());
  h.sim.queue().runUntilIdle();
  EXPECT_TRUE(stage.playing());
  return stage;
}

}  // namespace wrenmoor
