#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "base/subscription.h"
#include "platform/capture_service.h"
#include "platform/x11/capture/capture_errors.h"
#include "platform/x11/capture/frame_pacing.h"
#include "platform/x11/capture/scene.h"
#include "platform/x11/display/display.h"
#include "platform/x11/windows/screens.h"

namespace wrenmoor::x11 {

// Whoever shows the live scene (the panel), told as it changes. Display thread.
class SceneViewer {
 public:
  virtual ~SceneViewer() = default;
  // `scene`, of `output` (root pixels), is live from now on, until
  // `sceneEnded`; called again when the output moves or is resized.
  virtual void sceneStarted(Scene& scene, const PixelRect& output) = 0;
  // A frame: `changed` (output pixels) differ from what the frame before showed.
  virtual void sceneChanged(const std::vector<PixelRect>& changed) = 0;
  virtual void sceneEnded() = 0;
};

// What a running stream captures and how.
struct MirrorSettings {
  DisplayId output{};
  PixelSize size;             // of a frame read back
  Seconds minimumInterval{};  // between two frames
  std::set<xcb_window_t> excluded;
};

class Mirror;

// Reads the live scene back for the frames a stream delivered, from any thread
// but the display thread; outlives the mirror, after which it reads nothing.
class SceneReader {
 public:
  explicit SceneReader(Display& display) : display_(display) {}
  // The scene now, at `size`, as a frame shows it: composed on the display
  // thread and read back, waited for. Null once the mirror has gone, or when
  // the server refuses.
  // Gives the ids the composition left out with it.
  Surface::Reading read(PixelSize size) const;
  // Display thread.
  void attach(Mirror* mirror) { mirror_ = mirror; }

 private:
  Display& display_;
  Mirror* mirror_ = nullptr;  // display thread only
};

// A live mirror of one RandR output, on the display thread: the scene of the
// root's windows, a frame each time it changed (kept to the minimum interval
// by `FramePacing`, none while nothing changes), each handed to the viewer to
// draw and delivered to the stream's output as a count, with what it left out.
class Mirror {
 public:
  // Redirects and reads the windows; the first frame follows at once. Fails
  // when the output drives no CRTC or the server refuses. `panel` is never
  // drawn; `viewer` may be null (nothing shows the scene).
  static std::variant<std::unique_ptr<Mirror>, CaptureFailure> start(Display& display, const Screens& screens,
                                                                     xcb_window_t panel, const MirrorSettings& settings,
                                                                     StreamOutput& output, StreamDelegate& delegate,
                                                                     SceneViewer* viewer);
  // Ends the scene; the viewer is told.
  ~Mirror();
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  // A new size for frames read back, and a new interval.
  void configure(PixelSize size, Seconds minimumInterval);
  // The windows to leave out from now on.
  void filter(std::set<xcb_window_t> excluded);
  // The scene at `size` as it is now, composed and read back, with the ids
  // that composition left out. No image when the server refuses.
  Surface::Reading readBack(PixelSize size);
  // True once the stream was told that it stopped.
  bool failed() const { return failed_; }

 private:
  Mirror(Display& display, const Screens& screens, xcb_window_t panel, const MirrorSettings& settings,
         StreamOutput& output, StreamDelegate& delegate, SceneViewer* viewer);
  void schedule();
  void frame();
  void outputChanged();
  void fail(CaptureFailure failure);

  Display& display_;
  const Screens& screens_;
  MirrorSettings settings_;
  StreamOutput& output_;
  StreamDelegate& delegate_;
  SceneViewer* viewer_;
  Scene scene_;
  std::shared_ptr<SceneReader> reader_;
  PixelRect pixels_;  // the output's CRTC, root pixels
  std::optional<TimePoint> goneSince_;
  bool failed_ = false;
  FramePacing pacing_;
  std::uint64_t changesSeen_ = 0;  // the scene's count of changes when last looked at
  std::uint64_t frames_ = 0;
  std::vector<PixelRect> changed_;  // the frame being made's changes; kept for its storage
  // What every frame of the current size carries: one surface, so that a
  // frame that brings the surface already shown changes nothing to redraw.
  SurfaceRef live_;
  Cancellable next_;  // the next frame, when one is due
  Subscription events_;
  Subscription screensChanged_;
};

}  // namespace wrenmoor::x11
