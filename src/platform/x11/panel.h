#pragma once

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <memory>
#include <optional>

#include "platform/main_queue.h"
#include "platform/window_service.h"
#include "platform/x11/atoms.h"
#include "platform/x11/backdrop.h"
#include "platform/x11/compositor_presence.h"
#include "platform/x11/connection.h"
#include "platform/x11/event_listeners.h"
#include "platform/x11/panel_canvas.h"
#include "platform/x11/panel_stacking.h"
#include "platform/x11/pending_replies.h"
#include "platform/x11/screens.h"

namespace wrenmoor::x11 {

// How often the panel repaints while an animation runs: the display's rate.
inline constexpr Seconds FRAME_INTERVAL{1.0 / 60};

// Where the panel lies: its window in root pixels, and the points it shows there.
struct PanelPlacement {
  PixelRect pixels;
  CanvasScale scale;
};

// The overlay panel: a top-level override-redirect window (ARGB where the screen
// offers a 32-bit visual) that the window manager never sees, showing the hosted
// layer tree. It repaints after each change and at the display's rate while an
// animation runs, never while it is off screen. Main thread only.
class X11Panel final : public Panel {
 public:
  // Creates the window unmapped at `placement`, named and with the input region
  // `settings` asks for; it hears of exposures and of compositing managers
  // through `events`, schedules its repaints on `queue` and hears through
  // `replies` that the server has taken a frame; all four outlive it. Gives
  // nothing, with a reason on stderr, when the server refuses any step.
  static std::unique_ptr<X11Panel> create(const Connection& connection, const Atoms& atoms, MainQueue& queue,
                                          EventListeners& events, PendingReplies& replies,
                                          const PanelPlacement& placement, const PanelSettings& settings);
  ~X11Panel() override;

  WindowId number() const override;
  // Raises the window to the top of the stack, maps it and paints it. Without a
  // compositing manager it first copies what the screen shows where it will lie,
  // to paint under its layers. From then on no ordinary window stays above it.
  void orderFront() override;
  void orderOut() override;
  // True: an empty input region, so clicks reach what lies below; false: the whole window.
  void setIgnoresMouseEvents(bool ignores) override;
  // Shows `root` from now on.
  void host(const Layer& root) override;
  // While it paints a backdrop (no compositing manager blends it): asks
  // `below` for what lies below it now and paints that from then on; frames
  // wait a little for it meanwhile, so that none shows the old copy.
  void refreshBackdrop() override;
  // Where refreshBackdrop asks: a source that calls back once, on any thread,
  // with the pixels below the given window or with nothing.
  using BelowSource = std::function<void(xcb_window_t, std::function<void(SurfaceRef)>)>;
  void setBelowSource(BelowSource below) { below_ = std::move(below); }
  // Repaints on a later turn of the queue, one repaint for any number of calls.
  void setNeedsDisplay() override;
  // The same, but the repaint draws only where those parts lie on the panel
  // when nothing else changed meanwhile and nothing animates.
  void setNeedsDisplay(const Layer& layer, const std::vector<Rect>& parts) override;

  // Draws the hosted tree as presented at the queue's now into the window at
  // once, unless the panel is off screen or hosts nothing. True while an
  // animation still runs.
  bool repaintNow();

 private:
  using Window = OwnedXid<xcb_destroy_window>;
  using Colormap = OwnedXid<xcb_free_colormap>;
  X11Panel(const Connection& connection, MainQueue& queue, PendingReplies& replies, const PanelPlacement& placement,
           Colormap colormap, Window window)
      : connection_(connection),
        queue_(queue),
        replies_(replies),
        placement_(placement),
        colormap_(std::move(colormap)),
        window_(std::move(window)) {}

  void handle(const xcb_generic_event_t& event);
  void compositorChanged(bool present);
  void frame();
  void awaitServer();
  void backdropArrived();
  // Draws a frame held back, once nothing holds it any more.
  void releaseHeldFrame();
  void schedule();
  // Where the parts changed since the last repaint lie on the panel; nothing
  // when all of it must be drawn again.
  std::optional<std::vector<CanvasBox>> changedBoxes(TimePoint now) const;

  const Connection& connection_;
  MainQueue& queue_;
  PendingReplies& replies_;
  const PanelPlacement placement_;
  Colormap colormap_;  // only with an ARGB visual
  Window window_;
  std::unique_ptr<PanelCanvas> canvas_;
  std::optional<CompositorPresence> compositor_;
  EventListeners::Listening listening_;
  std::unique_ptr<PanelStacking> stacking_;
  const Layer* root_ = nullptr;
  bool mapped_ = false;
  // Whether the panel paints what lies below itself: while it is on screen and
  // no compositing manager blends it.
  bool wantsBackdrop_ = false;
  // What lay below, while wanted; none until the first pixels of it came.
  std::unique_ptr<Backdrop> backdrop_;
  Cancellable repaint_;  // the next repaint, at once or the next animation frame
  // A frame went to the server, which has not yet answered the question sent
  // after it; the next frame waits for the answer.
  bool awaitingServer_ = false;
  bool awaitingBackdrop_ = false;  // a fresh backdrop was asked for
  Cancellable backdropWait_;       // how long frames wait for it
  bool frameHeld_ = false;         // a frame fell due meanwhile
  BelowSource below_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for answers that outlive the panel
  // What changed since the last repaint: everything, or parts of one layer's contents.
  bool wholeChanged_ = true;
  const Layer* changedLayer_ = nullptr;
  std::vector<Rect> changedParts_;  // in the contents' pixels
};

}  // namespace wrenmoor::x11
