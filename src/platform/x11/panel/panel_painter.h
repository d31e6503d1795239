#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/subscription.h"
#include "layers/cairo_handles.h"
#include "layers/layer_snapshot.h"
#include "layers/renderer.h"
#include "platform/x11/capture/mirror.h"
#include "platform/x11/display/display.h"
#include "platform/x11/panel/backdrop.h"
#include "platform/x11/panel/damage_ring.h"
#include "platform/x11/panel/paint_pacing.h"
#include "platform/x11/panel/server_copies.h"

namespace wrenmoor::x11 {

// How often the panel repaints while an animation runs: the display's rate.
inline constexpr Seconds FRAME_INTERVAL{1.0 / 60};

// How the layer tree maps onto the panel's pixels.
struct CanvasScale {
  double pixelsPerPoint = 1;
  double heightPoints = 0;  // the panel's height; layer y = 0 is its bottom edge
};

// Draws the stage's layers into the panel's window, on the display thread,
// from the copy of the layer tree the main thread handed over last (its
// animations included, so frames keep the display's rate without asking it).
//
// While something animates, each frame is composed in a back buffer and
// copied to the window whole, the live picture drawn from a copy of the scene
// at the stream's frame size. At rest there is no back buffer and no copy:
// what changed of the scene is drawn straight from the windows onto the window,
// scaled into the picture's place and clipped to the change, opaque (at the
// stage's opacity of 0.996 that differs from the blend by at most one level in
// 255); the rest of the panel is painted only when the layers change.
//
// Paints wait for the server to take the one before (a reply, not waited
// for): a server that stops or falls behind is not flooded. Display thread only.
class PanelPainter final : public SceneViewer {
 public:
  // Paints into `window` of `pixels` (root pixels), whose visual is `visual`.
  // Nothing, with a reason on stderr, when cairo cannot draw there.
  static std::unique_ptr<PanelPainter> create(Display& display, xcb_window_t window, xcb_visualtype_t* visual,
                                              const PixelRect& pixels, CanvasScale scale);
  ~PanelPainter() override;
  PanelPainter(const PanelPainter&) = delete;
  PanelPainter& operator=(const PanelPainter&) = delete;

  // The layers to show from now on.
  void show(std::shared_ptr<const LayerSnapshot> layers);
  // The window is about to be mapped: what lies below is taken now, where the
  // panel must paint it (`blended`: a compositing manager blends it).
  void willShow(bool blended);
  // The window was mapped: paints it now, so the first frame shows with it.
  void paintNow();
  void hidden();
  void blendedChanged(bool blended);
  // What lies below may have changed: taken again where the panel paints it.
  void refreshBackdrop();
  void exposed();

  void sceneStarted(Scene& scene, const PixelRect& output) override;
  void sceneChanged(const std::vector<PixelRect>& changed) override;
  void sceneEnded() override;

 private:
  // The stage's picture where it shows the live scene, as placed at a moment.
  struct Live {
    PixelRect visible;               // of the picture, what shows in the window
    ScenePlacement placement;        // scene to window
    PixelSize frameSize;             // of the live contents
    std::optional<PixelRect> above;  // what the layers drawn over the picture may cover
    bool restable = false;           // drawn opaque, straight from the scene, at rest
  };
  PanelPainter(Display& display, xcb_visualtype_t* visual, const PixelRect& pixels, CanvasScale scale,
               CairoSurface surface, xcb_render_picture_t picture);
  void paintSoon();
  void paint();
  std::optional<Live> liveAt(TimePoint now) const;
  // The same once the layers' animations are over, found once for these
  // layers, scene and output.
  const std::optional<Live>& settledLive(TimePoint now);
  // The backdrop, then the layers over it; `live` stands in for the live picture.
  void drawLayers(cairo_t* cr, TimePoint now, const ContentsSource& live);
  // Everything, composed in the back buffer; only `boxes` (window pixels) when given.
  void paintBuffered(TimePoint now, const std::vector<PixelRect>* boxes);
  // What a paint at rest draws: the live picture alone, or the layers as well.
  enum class RestPaint { SceneOnly, WithLayers };
  // At rest: `boxes` (window pixels) straight onto the window.
  void paintAtRest(TimePoint now, const Live& live, const std::vector<PixelRect>& boxes, RestPaint what);
  // The scene at `size`, brought up to date; the stand-in for the live
  // contents while the back buffer is used.
  cairo_surface_t* sceneCopy(PixelSize size);
  void takeBackdrop();
  void awaitServer();
  // The server has read every request up to `sequence`.
  void taken(std::uint32_t sequence);
  void report(cairo_status_t status);

  Display& display_;
  xcb_visualtype_t* const visual_;
  const PixelRect pixels_;
  const CanvasScale scale_;
  CairoSurface surface_;                       // the window's
  OwnedXid<xcb_render_free_picture> picture_;  // the window's, for RENDER
  ServerCopies copies_;                        // of image contents, drawn from in their place
  CairoSurface nothing_;                       // drawn where the live contents are left out

  std::shared_ptr<const LayerSnapshot> layers_;
  std::optional<TimePoint> animationsEnd_;  // of layers_
  // Empty until settledLive looks; emptied when the layers, scene or output change.
  std::optional<std::optional<Live>> settled_;
  bool mapped_ = false;
  bool blended_ = false;
  std::unique_ptr<Backdrop> backdrop_;
  bool backdropWanted_ = false;  // taken again before the next paint

  Scene* scene_ = nullptr;
  PixelRect output_;
  DamageRing ring_;  // what each frame of the scene changed, in output pixels, for the panel and the copy
  struct Copy {
    OwnedXid<xcb_free_pixmap> pixmap;
    OwnedXid<xcb_render_free_picture> picture;
    CairoSurface surface;
    PixelSize size;
    std::uint64_t seen = 0;  // the ring's frame it shows
  };
  std::optional<Copy> copy_;
  CairoSurface back_;  // while something animates

  bool wholeWanted_ = false;   // all of the panel must be painted again
  std::uint64_t painted_ = 0;  // the ring's frame the panel shows
  bool wasMoving_ = false;     // the last paint was of an animation
  PaintPacing pacing_;
  bool held_ = false;  // a paint fell due while too many were not taken
  Cancellable repaint_;
  Subscription alive_;  // for answers that come after the painter is gone
  Subscription events_;
  bool reported_ = false;
};

}  // namespace wrenmoor::x11
