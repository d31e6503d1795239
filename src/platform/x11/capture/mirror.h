#pragma once

#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/capture_service.h"
#include "platform/x11/capture/capture_connection.h"
#include "platform/x11/capture/frame_pool.h"
#include "platform/x11/capture/scene.h"
#include "platform/x11/screens.h"

namespace wrenmoor::x11 {

// What a running stream captures and how.
struct MirrorSettings {
  xcb_randr_output_t output = 0;
  PixelSize size;             // of each frame
  Seconds minimumInterval{};  // between two frames
  int queueDepth = 1;         // frames in flight at most
  std::set<xcb_window_t> excluded;
};

// A live mirror of one RandR output on the capture connection: the root's
// children redirected (automatically, so the screen looks as before), each
// viewable one watched by DAMAGE and drawn from its named pixmap. A frame is
// composed with RENDER only after something changed, at most once a minimum
// interval, and only where it changed: first into a copy of the output at its
// own size (the background, then each window bottom to top but the excluded
// ones), then scaled into a free pool slot where that slot is out of date.
// Capture thread only.
class Mirror {
 public:
  // Redirects, reads the windows and composes nothing yet. `released` runs on
  // any thread when a frame's slot is free again. Gives the error code when the
  // output drives no CRTC or the server refuses.
  static std::unique_ptr<Mirror> start(std::shared_ptr<CaptureConnection> connection, const MirrorSettings& settings,
                                       FrameReader reader, std::function<void()> released, std::int64_t& error);
  ~Mirror();
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  // Takes the capture connection's events: damage, the root's structure and
  // properties, RandR changes.
  void handle(const xcb_generic_event_t& event);
  // A new frame size, interval or queue depth; a new size makes a new pool
  // when the next frame is composed.
  void configure(PixelSize size, Seconds minimumInterval, int queueDepth);
  // The windows to leave out from now on.
  void filter(std::set<xcb_window_t> excluded);
  // A slot became free: a frame skipped for the lack of one may go now.
  void slotReleased() { waitingForSlot_ = false; }

  // When the next frame is due: nothing while nothing changed or every slot is
  // held, `now` or later otherwise.
  std::optional<TimePoint> due() const;
  // Composes the next frame, when due at `now`; gives it, complete on the
  // server, or nothing.
  SurfaceRef compose(TimePoint now);
  // The whole output as it shows now, every window drawn but `window` (the
  // excluded ones too), in a pixmap of its own, complete on the server. Nothing
  // when the output is gone or the server refuses.
  SurfaceRef composeBelow(xcb_window_t window);
  // The excluded windows that exist, as the latest frame was composed: what its
  // filter left out, by the ids the filter named.
  std::vector<WindowId> excludedFound() const;
  // Set once the output has driven no CRTC for a while: the stream must stop.
  std::optional<std::int64_t> failure() const { return failure_; }

 private:
  Mirror(std::shared_ptr<CaptureConnection> connection, const MirrorSettings& settings, FrameReader reader,
         std::function<void()> released)
      : connection_(std::move(connection)),
        settings_(settings),
        reader_(reader),
        released_(std::move(released)),
        scene_(*connection_) {}
  bool readOutput(TimePoint now);
  bool makeCopy();
  bool makePool();
  void applyResize();
  void readBackground();
  void drawBackground(xcb_render_picture_t target);
  // Reads the windows again when a structure notice came since.
  void bringUpToDate();
  void damageAll();
  std::vector<xcb_rectangle_t> takeDamage();
  void composeCopy(const std::vector<xcb_rectangle_t>& rects);
  void composeSlot(FramePool::Slot& slot, const std::vector<xcb_rectangle_t>& rects);
  // Output pixels to pool slot pixels, widened for the filter, clipped.
  std::vector<xcb_rectangle_t> scaledToSlot(const std::vector<xcb_rectangle_t>& rects) const;
  std::vector<Rect> inSlotPixels(const std::vector<xcb_rectangle_t>& rects) const;
  std::vector<xcb_rectangle_t> staleIn(const FramePool::Slot& slot, const std::vector<xcb_rectangle_t>& now) const;

  std::shared_ptr<CaptureConnection> connection_;
  MirrorSettings settings_;
  const FrameReader reader_;
  const std::function<void()> released_;
  Scene scene_;

  PixelRect output_;  // the output's CRTC in root pixels
  std::optional<TimePoint> outputGoneSince_;
  std::optional<std::int64_t> failure_;

  // The output at its own size, as the last frame showed it.
  OwnedXid<xcb_free_pixmap> copy_;
  OwnedXid<xcb_render_free_picture> copyTarget_;  // with the clip of each frame's damage
  OwnedXid<xcb_render_free_picture> copySource_;  // scaled, bilinear, edges padded
  OwnedXid<xcb_render_free_picture> background_;  // _XROOTPMAP_ID, tiled; none: black
  std::shared_ptr<FramePool> pool_;

  struct Resize {
    PixelSize size;
    int queueDepth;
  };
  std::optional<Resize> resize_;          // asked for, not yet applied
  std::vector<xcb_rectangle_t> pending_;  // damage in root pixels, client side
  bool dirty_ = true;
  bool waitingForSlot_ = false;
  std::optional<TimePoint> lastFrame_;
  std::uint64_t framesMade_ = 0;
  std::uint64_t framesMadeInPool_ = 0;
  // What each of the latest frames changed, in output pixels: a slot that held
  // frame n needs what frames n+1 onward changed.
  std::deque<std::pair<std::uint64_t, std::vector<xcb_rectangle_t>>> history_;
};

}  // namespace wrenmoor::x11
