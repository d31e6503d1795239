#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/geometry.h"
#include "platform/window_service.h"
#include "platform/x11/connection.h"
#include "platform/x11/extensions.h"
#include "platform/x11/pending_replies.h"

namespace wrenmoor::x11 {

// `points` at `scale` pixels per point, rounded to whole pixels.
PixelRect toPixels(const Rect& points, double scale);

// The RandR outputs as screens, and the notices of their changes. Main thread only.
class Screens {
 public:
  // Selects RandR's screen, CRTC and output change notices on the root window
  // and reads the screens, waiting for the answers (for start-up). Answers
  // come through `replies`; every argument outlives the screens.
  Screens(const Connection& connection, const Extensions& extensions, PendingReplies& replies);

  // Every connected output that drives an active CRTC, in the server's order:
  // display = the output's XID, frame = the CRTC's rectangle / scale. As last
  // read: never waits. Empty once the connection broke.
  const std::vector<ScreenInfo>& list() const { return screens_; }
  // Pixels per point as the latest read found it.
  double scale() const { return scale_; }
  // `changed` runs on the main thread once the screens were read again after
  // a change notice, and when the connection breaks.
  void onChanged(std::function<void()> changed);
  // Reads the screens again after RandR change notices; ignores other events.
  void handle(const xcb_generic_event_t& event);
  // The screens can no longer be read: empties the list and tells the callbacks.
  void connectionBroken();

 private:
  struct Read;
  void read();
  void readOutputs(const std::shared_ptr<Read>& reading, const xcb_randr_output_t* outputs, int count,
                   xcb_timestamp_t configured);
  void finish(const std::shared_ptr<Read>& reading);
  void notify();

  const Connection& connection_;
  const Extensions& extensions_;
  PendingReplies& replies_;
  std::vector<ScreenInfo> screens_;
  double scale_ = 1;
  bool reading_ = false;  // a read is under way
  bool stale_ = false;    // a notice came while it was
  std::vector<std::function<void()>> changed_;
};

}  // namespace wrenmoor::x11
