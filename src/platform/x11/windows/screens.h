#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "base/subscription.h"
#include "platform/window_service.h"
#include "platform/x11/display/connection.h"
#include "platform/x11/display/extensions.h"
#include "platform/x11/display/pending_replies.h"

namespace wrenmoor::x11 {

// `points` at `scale` pixels per point, rounded to whole pixels.
PixelRect toPixels(const Rect& points, double scale);

// A connected RandR output that drives an active CRTC, and that CRTC's
// rectangle in root pixels.
struct Output {
  DisplayId id{};
  PixelRect pixels;
  std::string name;  // the connector, as RandR names it
};

// The RandR outputs as screens, and the events of their changes: the one
// reader of "outputs that drive a CRTC". Display thread only.
class Screens {
 public:
  // Selects RandR's screen, CRTC and output change events on the root window
  // and starts reading the screens; answers come through `replies`. Every
  // argument outlives the screens.
  Screens(const Connection& connection, const Extensions& extensions, PendingReplies& replies);

  // Every connected output that drives an active CRTC, in the server's order:
  // display = the output's XID, frame = the CRTC's rectangle / scale. As last
  // read: never waits. Empty once the connection broke.
  const std::vector<ScreenInfo>& list() const { return screens_; }
  // The same outputs in the same order, in root pixels.
  const std::vector<Output>& outputs() const { return outputs_; }
  // The pixels of output `id` as last read; nothing when it drives no CRTC.
  std::optional<PixelRect> pixelsOf(DisplayId id) const;
  // True once the first read is done.
  bool known() const { return known_; }
  // A change was noticed and the screens are being read again: where each
  // output lies is not known until `changed` runs.
  bool reading() const { return reading_; }
  // Pixels per point as the latest read found it.
  double scale() const { return scale_; }
  // `changed` runs on the display thread once the screens were read again after
  // a change event, and when the connection breaks.
  [[nodiscard]] Subscription onChanged(std::function<void()> changed) const { return changed_.add(std::move(changed)); }
  // Reads the screens again after RandR change events; ignores other events.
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
  std::vector<Output> outputs_;
  double scale_ = 1;
  bool known_ = false;
  bool reading_ = false;  // a read is under way
  bool stale_ = false;    // an event came while it was
  // Listening does not change what the screens are.
  mutable Handlers<> changed_;
};

}  // namespace wrenmoor::x11
