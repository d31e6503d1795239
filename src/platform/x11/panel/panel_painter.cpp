#include "platform/x11/panel/panel_painter.h"

#include <cairo-xcb.h>

#include <algorithm>
#include <cmath>

#include "base/diagnostics.h"
#include "base/thread_check.h"
#include "layers/renderer.h"
#include "platform/x11/capture/live_frame.h"
#include "platform/x11/display/visuals.h"

namespace wrenmoor::x11 {
namespace {

// The picture is drawn opaque at rest from this opacity on: at the stage's
// 0.996 the blend with what lies below differs from it by at most one level.
constexpr float OPAQUE_ENOUGH = 0.995F;
// Around what is drawn above the picture (the pointer), for its shadow, in points.
constexpr double ABOVE_MARGIN = 6;
// The frames the ring keeps: a copy older than that is drawn again whole.
constexpr std::size_t RING_FRAMES = 8;

void clipTo(cairo_t* cr, const std::vector<PixelRect>& boxes) {
  for (const PixelRect& b : boxes) cairo_rectangle(cr, b.x, b.y, b.width, b.height);
  cairo_clip(cr);
}

// The window pixels a layer frame (points, y upward) covers, outward.
PixelRect canvasBox(const Rect& frame, const CanvasScale& scale, double margin) {
  const Rect f = flippedY(frame, scale.heightPoints);
  const double p = scale.pixelsPerPoint;
  return enclosing((f.x - margin) * p, (f.y - margin) * p, (f.x + f.width + margin) * p, (f.y + f.height + margin) * p);
}

// `changed` (output pixels) as window pixels where `placement` puts the scene,
// widened by the filter's reach, within `visible`.
std::vector<PixelRect> inWindow(const std::vector<PixelRect>& changed, const ScenePlacement& p,
                                const PixelRect& visible) {
  std::vector<PixelRect> out;
  for (const PixelRect& b : changed) {
    const PixelRect touched = enclosing(b.x * p.scaleX + p.offsetX, b.y * p.scaleY + p.offsetY,
                                        b.right() * p.scaleX + p.offsetX, b.bottom() * p.scaleY + p.offsetY);
    // Scaled, filtering reaches a pixel further; 1:1 it reaches nothing more,
    // and a box no bigger than the window is drawn from the window alone.
    const PixelRect box = p.unscaled() ? touched : grown(touched, 1);
    const PixelRect shown = intersection(box, visible);
    if (!shown.empty()) out.push_back(shown);
  }
  return out;
}

// The layers drawn after `i` of `layers`: by z position, then in order.
bool drawnAfter(const std::vector<LayerSnapshot>& layers, std::size_t j, std::size_t i) {
  if (layers[j].state().zPosition != layers[i].state().zPosition)
    return layers[j].state().zPosition > layers[i].state().zPosition;
  return j > i;
}

}  // namespace

std::unique_ptr<PanelPainter> PanelPainter::create(Display& display, xcb_window_t window, xcb_visualtype_t* visual,
                                                   const PixelRect& pixels, CanvasScale scale) {
  CairoSurface surface(cairo_xcb_surface_create(display.get(), window, visual, pixels.width, pixels.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    diagnose(std::string("cannot draw into the panel: ") + cairo_status_to_string(cairo_surface_status(surface.get())));
    return nullptr;
  }
  xcb_render_picture_t picture = 0;
  if (display.extensions().capture) {
    picture = xcb_generate_id(display.get());
    xcb_render_create_picture(display.get(), picture, window, display.extensions().formatOf(visual->visual_id), 0,
                              nullptr);
  }
  return std::unique_ptr<PanelPainter>(new PanelPainter(display, visual, pixels, scale, std::move(surface), picture));
}

PanelPainter::PanelPainter(Display& display, xcb_visualtype_t* visual, const PixelRect& pixels, CanvasScale scale,
                           CairoSurface surface, xcb_render_picture_t picture)
    : display_(display),
      visual_(visual),
      pixels_(pixels),
      scale_(scale),
      surface_(std::move(surface)),
      picture_(display.get(), picture),
      copies_(surface_.get()),
      nothing_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)),
      ring_({}, {.framesKept = RING_FRAMES, .mostRectangles = 64}),
      alive_(Subscription::make()) {
  events_ = display_.onEvent([this](const xcb_generic_event_t& event) { taken(event.full_sequence); });
}

PanelPainter::~PanelPainter() { repaint_.cancel(); }

void PanelPainter::show(std::shared_ptr<const LayerSnapshot> layers) {
  assertDisplayThread(display_.queue());
  layers_ = std::move(layers);
  // The copy never changes: when its animations end is known once.
  animationsEnd_ = layers_ ? layers_->animationsEnd() : std::nullopt;
  settled_.reset();
  wholeWanted_ = true;
  paintSoon();
}

void PanelPainter::willShow(bool blended) {
  blended_ = blended;
  backdrop_.reset();
  if (blended_) return;
  // Taken before the panel covers it: the screen still shows what lies below.
  backdrop_ = scene_ ? Backdrop::ofScene(display_, *scene_, pixels_) : Backdrop::ofScreen(display_, pixels_);
}

void PanelPainter::paintNow() {
  mapped_ = true;
  wholeWanted_ = true;
  repaint_.cancel();
  paint();
}

void PanelPainter::hidden() {
  mapped_ = false;
  repaint_.cancel();
  backdrop_.reset();
  back_.reset();
  copy_.reset();
  wholeWanted_ = false;
  backdropWanted_ = false;
}

void PanelPainter::blendedChanged(bool blended) {
  blended_ = blended;
  if (!mapped_) return;
  // Taken as the panel is painted: this comes while an event is handled, and
  // reading the windows there would handle the events after it first.
  backdropWanted_ = true;
  wholeWanted_ = true;
  paintSoon();
}

void PanelPainter::refreshBackdrop() {
  if (!mapped_ || blended_) return;
  takeBackdrop();
  wholeWanted_ = true;
  paintSoon();
}

void PanelPainter::exposed() {
  wholeWanted_ = true;
  paintSoon();
}

void PanelPainter::takeBackdrop() {
  if (blended_) {
    backdrop_.reset();
    return;
  }
  // On screen, the root under the panel holds the panel itself: only the
  // scene can tell what lies below. Without one the old copy stays.
  if (scene_) backdrop_ = Backdrop::ofScene(display_, *scene_, pixels_);
}

void PanelPainter::sceneStarted(Scene& scene, const PixelRect& output) {
  scene_ = &scene;
  output_ = output;
  settled_.reset();
  ring_.reset({output.width, output.height});
  copy_.reset();
  wholeWanted_ = true;
  paintSoon();
}

void PanelPainter::sceneChanged(const std::vector<PixelRect>& changed) {
  ring_.record(changed);
  if (!mapped_) return;
  // Drawn in the frame's own turn (or held, as any paint is): the frame's
  // requests then go out to the server together, in one write.
  if (!repaint_.pending()) paint();
}

void PanelPainter::sceneEnded() {
  scene_ = nullptr;
  settled_.reset();
  ring_.reset({});
  copy_.reset();
  wholeWanted_ = true;
  paintSoon();
}

void PanelPainter::paintSoon() {
  if (!mapped_ || repaint_.pending()) return;
  if (pacing_.heldBack()) {
    held_ = true;
    return;
  }
  repaint_ = display_.queue().postAfter(Seconds{0}, [this] { paint(); });
}

std::optional<PanelPainter::Live> PanelPainter::liveAt(TimePoint now) const {
  const LayerSnapshot& root = *layers_;
  const auto& layers = root.sublayers();
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const LayerSnapshot& picture = layers[i];
    const auto* frame = dynamic_cast<const LiveFrame*>(picture.state().contents.get());
    if (frame == nullptr) continue;
    Live live;
    const Rect place = flippedY(picture.state().presentedFrame(now), scale_.heightPoints);
    const double p = scale_.pixelsPerPoint;
    const double x0 = place.x * p;
    const double y0 = place.y * p;
    live.visible = intersection(enclosing(x0, y0, x0 + place.width * p, y0 + place.height * p),
                                {0, 0, pixels_.width, pixels_.height});
    live.frameSize = {frame->width(), frame->height()};
    if (output_.width > 0 && output_.height > 0) {
      live.placement = {static_cast<double>(output_.x),
                        static_cast<double>(output_.y),
                        place.width * p / output_.width,
                        place.height * p / output_.height,
                        x0,
                        y0};
    }
    for (std::size_t j = 0; j < layers.size(); ++j) {
      const LayerSnapshot& over = layers[j];
      if (j == i || !drawnAfter(layers, j, i) || over.state().hidden || over.state().presentedOpacity(now) <= 0)
        continue;
      live.above = boundingBox(live.above.value_or(PixelRect{}),
                               canvasBox(over.state().presentedFrame(now), scale_, ABOVE_MARGIN));
    }
    // Only a plain opaque rectangle in a plain root is drawn straight from the
    // windows; anything else goes through the back buffer.
    const LayerState& r = root.state();
    const Rect rootFrame = r.presentedFrame(now);
    const Rect rootBounds = r.presentedBounds(now);
    const bool plainRoot = r.transform.isIdentity() && r.presentedOpacity(now) >= 1 && !r.hidden && rootFrame.x == 0 &&
                           rootFrame.y == 0 && rootBounds.x == 0 && rootBounds.y == 0;
    const LayerState& l = picture.state();
    live.restable = plainRoot && scene_ != nullptr && picture_.get() != 0 && output_.width > 0 && !l.hidden &&
                    l.presentedOpacity(now) >= OPAQUE_ENOUGH && l.transform.isIdentity();
    return live;
  }
  return std::nullopt;
}

const std::optional<PanelPainter::Live>& PanelPainter::settledLive(TimePoint now) {
  // With no animation left, the presented values are the model's, which a
  // copy of the layers never changes.
  if (!settled_) settled_ = liveAt(now);
  return *settled_;
}

void PanelPainter::paint() {
  if (!mapped_ || !layers_) return;
  if (pacing_.heldBack()) {
    held_ = true;
    return;
  }
  // Drawn from the windows as they are now, held still until the paint is
  // sent: a window left out that a client took into another window since
  // the last frame must not show in any paint. Where that cannot be known,
  // nothing is painted.
  std::optional<Scene::Still> still;
  if (scene_) {
    still.emplace(scene_->holdStill());
    if (!still->safe()) return;
  }
  if (std::exchange(backdropWanted_, false)) takeBackdrop();
  const TimePoint began = display_.queue().now();
  const bool moving = animationsEnd_ && began < *animationsEnd_;
  const std::optional<Live> live = moving ? liveAt(began) : settledLive(began);
  const bool rest = !moving && live && live->restable;
  const bool whole = wholeWanted_ || wasMoving_ || moving;

  // What changed of the scene since the last paint, in window pixels: all of
  // it when more frames went by unpainted than the ring keeps.
  const std::vector<PixelRect> changed =
      live && !whole ? inWindow(ring_.missedSince(painted_).rects, live->placement, live->visible)
                     : std::vector<PixelRect>{};
  bool painted = true;
  if (rest && whole) {
    paintAtRest(began, *live, {{0, 0, pixels_.width, pixels_.height}}, RestPaint::WithLayers);
  } else if (rest) {
    if (!changed.empty())
      paintAtRest(began, *live, changed, RestPaint::SceneOnly);
    else
      painted = false;
  } else if (whole) {
    paintBuffered(began, nullptr);
  } else if (!changed.empty()) {
    paintBuffered(began, &changed);
  } else {
    painted = false;
  }
  wholeWanted_ = false;
  painted_ = ring_.latest();
  wasMoving_ = moving;
  if (rest) {
    // At rest nothing is drawn through them: their memory goes.
    back_.reset();
    if (!live->above) copy_.reset();
  }
  copies_.dropUnused();
  if (painted) awaitServer();
  if (!moving) return;
  // Frames keep to the display's rate however long one takes to draw; a late
  // one is followed by the next at once, not made up for.
  const Seconds wait = std::max(Seconds{0}, began + FRAME_INTERVAL - display_.queue().now());
  repaint_ = display_.queue().postAfter(wait, [this] { paint(); });
}

void PanelPainter::paintAtRest(TimePoint now, const Live& live, const std::vector<PixelRect>& boxes, RestPaint what) {
  // What the layers drawn over the picture touch goes through the back
  // buffer; the rest of the picture comes straight from the windows.
  std::vector<PixelRect> direct;
  std::vector<PixelRect> buffered;
  for (const PixelRect& b : boxes) {
    const PixelRect inPicture = intersection(b, live.visible);
    if (inPicture.empty()) continue;
    if (live.above && overlaps(inPicture, *live.above)) {
      buffered.push_back(intersection(inPicture, *live.above));
      for (const PixelRect& rest : without(inPicture, *live.above)) direct.push_back(rest);
    } else {
      direct.push_back(inPicture);
    }
  }
  if (what == RestPaint::WithLayers) {
    // Everything but the picture, which is never painted over first, so that
    // nothing flashes where it shows.
    const CairoContext cr(cairo_create(surface_.get()));
    clipTo(cr.get(), boxes);
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr.get(), 0, 0, pixels_.width, pixels_.height);
    cairo_rectangle(cr.get(), live.visible.x, live.visible.y, live.visible.width, live.visible.height);
    cairo_clip(cr.get());
    drawLayers(cr.get(), now, [this](const Surface&) { return nothing_.get(); });
    report(cairo_status(cr.get()));
  }
  cairo_surface_flush(surface_.get());
  scene_->draw(picture_.get(), live.placement, direct);
  if (!buffered.empty()) paintBuffered(now, &buffered);
}

void PanelPainter::drawLayers(cairo_t* cr, TimePoint now, const ContentsSource& live) {
  cairo_set_operator(cr, backdrop_ ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_CLEAR);
  if (backdrop_) cairo_set_source_surface(cr, backdrop_->surface(), 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  render(cr, *layers_, RenderValues::Presentation, now, scale_.pixelsPerPoint, scale_.heightPoints,
         [this, &live](const Surface& contents) -> cairo_surface_t* {
           if (dynamic_cast<const LiveFrame*>(&contents)) return live(contents);
           return copies_.copyOf(contents);
         });
}

void PanelPainter::paintBuffered(TimePoint now, const std::vector<PixelRect>* boxes) {
  if (!back_) {
    const cairo_content_t content =
        visual_ != visualOf(display_.connection().screen(), display_.connection().screen().root_visual)
            ? CAIRO_CONTENT_COLOR_ALPHA
            : CAIRO_CONTENT_COLOR;
    back_.reset(cairo_surface_create_similar(surface_.get(), content, pixels_.width, pixels_.height));
    if (cairo_surface_status(back_.get()) != CAIRO_STATUS_SUCCESS) {
      report(cairo_surface_status(back_.get()));
      back_.reset();
      return;
    }
  }
  {
    const CairoContext cr(cairo_create(back_.get()));
    if (boxes) clipTo(cr.get(), *boxes);
    drawLayers(cr.get(), now, [this](const Surface& contents) {
      return sceneCopy({contents.width(), contents.height()});
    });
    report(cairo_status(cr.get()));
  }
  const CairoContext show(cairo_create(surface_.get()));
  if (boxes) clipTo(show.get(), *boxes);
  cairo_set_source_surface(show.get(), back_.get(), 0, 0);
  cairo_set_operator(show.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(show.get());
  report(cairo_status(show.get()));
  cairo_surface_flush(surface_.get());
}

cairo_surface_t* PanelPainter::sceneCopy(PixelSize size) {
  if (!scene_ || size.width <= 0 || size.height <= 0 || size.width > 32767 || size.height > 32767 ||
      output_.width <= 0 || output_.height <= 0)
    return nothing_.get();
  xcb_connection_t* c = display_.get();
  const xcb_screen_t& screen = display_.connection().screen();
  if (!copy_ || copy_->size != size) {
    copy_.reset();
    Copy made;
    const std::uint32_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen.root_depth, pixmap, screen.root, static_cast<std::uint16_t>(size.width),
                      static_cast<std::uint16_t>(size.height));
    made.pixmap = OwnedXid<xcb_free_pixmap>(c, pixmap);
    const std::uint32_t picture = xcb_generate_id(c);
    xcb_render_create_picture(c, picture, pixmap, display_.extensions().formatOf(screen.root_visual), 0, nullptr);
    made.picture = OwnedXid<xcb_render_free_picture>(c, picture);
    made.surface.reset(
        cairo_xcb_surface_create(c, pixmap, visualOf(screen, screen.root_visual), size.width, size.height));
    if (cairo_surface_status(made.surface.get()) != CAIRO_STATUS_SUCCESS) return nothing_.get();
    made.size = size;
    copy_ = std::move(made);
  }
  const ScenePlacement placement = ScenePlacement::fitting(output_, size);
  std::vector<PixelRect> boxes;
  const DamageRing::Missed missed = ring_.missedSince(copy_->seen);
  if (missed.everything) {
    boxes = {{0, 0, size.width, size.height}};
  } else {
    for (const PixelRect& b : missed.rects)
      boxes.push_back(grown(enclosing(b.x * placement.scaleX, b.y * placement.scaleY, b.right() * placement.scaleX,
                                      b.bottom() * placement.scaleY),
                            1));
  }
  scene_->draw(copy_->picture.get(), placement, boxes);
  copy_->seen = ring_.latest();
  return copy_->surface.get();
}

void PanelPainter::awaitServer() {
  // Paints go out no faster than the server takes them: one that stopped or
  // fell behind would otherwise let them fill the socket. The mark costs the
  // server nothing; any request with a reply will do as the question.
  xcb_connection_t* c = display_.get();
  if (!pacing_.painted(xcb_no_operation(c).sequence)) return;
  const xcb_get_input_focus_cookie_t question = xcb_get_input_focus(c);
  display_.replies().when<xcb_get_input_focus_reply_t>(
      question,
      alive_.guard([this, sequence = question.sequence](Answer<xcb_get_input_focus_reply_t>) { taken(sequence); }));
}

void PanelPainter::taken(std::uint32_t sequence) {
  if (pacing_.taken(sequence) && std::exchange(held_, false)) paintSoon();
}

void PanelPainter::report(cairo_status_t status) {
  if (status == CAIRO_STATUS_SUCCESS || reported_) return;
  reported_ = true;
  diagnose(std::string("cannot draw the panel: ") + cairo_status_to_string(status));
}

}  // namespace wrenmoor::x11
