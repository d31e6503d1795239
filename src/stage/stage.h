#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "host/command_line.h"
#include "host/event_writer.h"
#include "platform/capture_service.h"
#include "platform/layer_tree.h"
#include "platform/platform.h"

namespace wrenmoor {

// The one object that owns what is shown on the display: the panel, its layers,
// the capture stream and the run state. Main thread only; it lives until exit.
class Stage {
 public:
  // Builds the panel (unmapped) and the layer tree, then says "ready" with the
  // panel's number. Gives nothing when the panel cannot be made.
  static std::unique_ptr<Stage> create(Platform& platform, const Options& options, WindowLevel stageLevel,
                                       EventWriter& out, const ScreenInfo& screen);

  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // A rectangle in display points with a top-left origin, as the root layer's
  // coordinates (bottom-left origin) give it.
  Rect toLayer(Rect r) const;

  // Fixed at construction.
  const ScreenInfo screen;
  const double W;
  const double H;
  const double scale;  // pixels per point, at least 1

  std::unique_ptr<Panel> panel;
  LayerTree layers;
  Layer& root;
  Layer& night;    // near-black dimming, full display, under the picture
  Layer& picture;  // the captured frames
  ShapeLayer& ptr;  // the pointer arrow, over everything

  std::unique_ptr<Stream> stream;
  std::optional<CaptureDisplay> display;
  std::optional<Rect> pic;  // where the picture goes; points, top-left origin
  std::set<WindowId> explicit_;  // windows the parent named ("explicit" is a keyword)
  std::set<WindowId> excludedNow;  // windows the capture leaves out now
  bool starting = false;
  bool playing = false;
  bool leaving = false;
  bool ended = false;
  std::int64_t frames = 0;
  SurfaceRef last;  // the latest frame shown
  Cancellable firstT;  // the first-frame timeout
  Cancellable ownT;    // the own-window watch
  Size cfgSize;        // pixels of the latest stream configuration

 private:
  Stage(Platform& platform, const Options& options, WindowLevel stageLevel, EventWriter& out,
        const ScreenInfo& shown);
  bool build();

  Platform& platform_;
  const Options options_;
  const WindowLevel stageLevel_;
  EventWriter& out_;
};

}  // namespace wrenmoor
