#include "platform/companion/companion_panel.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/diagnostics.h"
#include "layers/renderer.h"
#include "platform/companion/pixels.h"

namespace wrenmoor::companion {
namespace {

// The display's rate, while an animation runs.
constexpr Seconds FRAME_INTERVAL{1.0 / 60};
// Around the pointer's bounds, in its own points: its outline and shadow.
constexpr double POINTER_MARGIN = 4;

// The stage's three layers, told apart by what they are: the dimming has a
// colour of its own, the pointer draws a shape, the picture holds the frames.
struct StageLayers {
  const Layer* night = nullptr;
  const Layer* picture = nullptr;
  const ShapeLayer* ptr = nullptr;
};

StageLayers stageLayersOf(const Layer& root) {
  StageLayers found;
  for (const auto& layer : root.sublayers()) {
    if (const auto* shape = dynamic_cast<const ShapeLayer*>(layer.get()))
      found.ptr = shape;
    else if (layer->backgroundColour())
      found.night = layer.get();
    else
      found.picture = layer.get();
  }
  return found;
}

// The pointer's frame with its transform (a scale about its anchor), and
// room for its outline and shadow: what its image must hold. Points, y up.
Rect pointerBox(const ShapeLayer& ptr, TimePoint now) {
  const Rect bounds = ptr.presentedBounds(now);
  const Point at = ptr.presentedPosition(now);
  const AffineTransform& t = ptr.affineTransform();
  const double sx = std::abs(t.a) > 0 ? std::abs(t.a) : 1;
  const double sy = std::abs(t.d) > 0 ? std::abs(t.d) : 1;
  const Point anchor = ptr.anchorPoint();
  return {at.x - (anchor.x * bounds.width + POINTER_MARGIN) * sx,
          at.y - (anchor.y * bounds.height + POINTER_MARGIN) * sy, (bounds.width + 2 * POINTER_MARGIN) * sx,
          (bounds.height + 2 * POINTER_MARGIN) * sy};
}

}  // namespace

CompanionPanel::CompanionPanel(TaskQueue& queue, CompanionLink& link, WindowId number, const Monitor& monitor)
    : queue_(queue),
      link_(link),
      number_(number),
      units_(unitsOf(monitor)),
      heightPoints_(screenOf(monitor).frame.height),
      pixelsPerPoint_(monitor.scale >= 1 ? monitor.scale : 1) {}

Done CompanionPanel::report(const char* what) {
  // Runs on the bus thread, which alone reads and writes `reported_`.
  return [this, what](std::optional<Refusal> refused) {
    if (!refused || link_.stageEnded() || std::exchange(reported_, true)) return;
    diagnose(std::string("the compositor's companion refused to ") + what + ": " + refused->name +
             (refused->message.empty() ? "" : " (" + refused->message + ")"));
  };
}

void CompanionPanel::orderFront() {
  present();
  link_.bus().post([this] { link_.companion().setVisible(true, report("show the panel")); });
}

void CompanionPanel::orderOut() {
  next_.cancel();
  link_.bus().post([this] { link_.companion().setVisible(false, report("hide the panel")); });
}

void CompanionPanel::setIgnoresMouseEvents(bool ignores) {
  link_.bus().post([this, ignores] { link_.companion().setThrough(ignores, report("let input through or not")); });
}

void CompanionPanel::setNeedsDisplay() {
  if (next_.pending()) return;
  next_ = queue_.postAfter(Seconds{0}, [this] { present(); });
}

void CompanionPanel::setNeedsDisplay(const Layer& layer, const std::vector<Rect>&) {
  // An image of the same size changed in parts (a simulated picture drawn
  // again): the companion holds a copy, so all of it goes again.
  if (layer.contents() && layer.contents()->get() != nullptr) {
    picture_ = nullptr;
    setNeedsDisplay();
  }
}

void CompanionPanel::present() {
  next_.cancel();
  if (root_ == nullptr) return;
  const TimePoint began = queue_.now();
  const Presentation values = valuesAt(began);
  if (!sent_ || *sent_ != values) {
    sent_ = values;
    link_.bus().post([this, values] { link_.companion().present(values, report("show the stage")); });
  }
  if (values.settled) return;
  const Seconds wait = std::max(Seconds{0}, began + FRAME_INTERVAL - queue_.now());
  next_ = queue_.postAfter(wait, [this] { present(); });
}

Presentation CompanionPanel::valuesAt(TimePoint now) {
  const StageLayers layers = stageLayersOf(*root_);
  Presentation values;
  values.settled = !animating(*root_, now);
  if (layers.night != nullptr && !layers.night->hidden()) {
    const double alpha = layers.night->backgroundColour()->alpha;
    values.night = std::clamp(alpha * layers.night->presentedOpacity(now), 0.0, 1.0);
  }
  if (layers.picture != nullptr) {
    values.picture = units_.toStage(flippedY(layers.picture->presentedFrame(now), heightPoints_));
    values.pictureOpacity =
        layers.picture->hidden() ? 0 : std::clamp(double{layers.picture->presentedOpacity(now)}, 0.0, 1.0);
    sendPicture(*layers.picture);
  }
  if (layers.ptr != nullptr && !layers.ptr->hidden() && layers.ptr->presentedOpacity(now) > 0) {
    sendPointer(*layers.ptr, now);
    const Rect box = flippedY(pointerBox(*layers.ptr, now), heightPoints_);
    values.pointerShown = true;
    values.pointerAt = units_.toStage(Point{box.x, box.y});
  }
  return values;
}

void CompanionPanel::sendPointer(const ShapeLayer& ptr, TimePoint now) {
  const PointerLook look{ptr.fillColour(), ptr.strokeColour(), ptr.affineTransform()};
  if (pointerLook_ == look) return;
  pointerLook_ = look;
  const Rect box = pointerBox(ptr, now);
  const int width = std::max(1, static_cast<int>(std::ceil(box.width * pixelsPerPoint_)));
  const int height = std::max(1, static_cast<int>(std::ceil(box.height * pixelsPerPoint_)));
  const CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return;
  {
    // The pointer alone, drawn where it lies, seen through a window of the box.
    const CairoContext cr(cairo_create(image.get()));
    cairo_translate(cr.get(), -box.x * pixelsPerPoint_, -(heightPoints_ - box.y - box.height) * pixelsPerPoint_);
    render(cr.get(), ptr, RenderValues::Presentation, now, pixelsPerPoint_, heightPoints_);
  }
  auto pixels = pixelsOf(image.get());
  if (!pixels) return;
  const double density = pixelsPerPoint_ / units_.perPoint;
  link_.bus().post([this, pixels = std::make_shared<Pixels>(std::move(*pixels)), density]() mutable {
    link_.companion().setPointerImage(std::move(*pixels), density, report("take the pointer's image"));
  });
}

void CompanionPanel::sendPicture(const Layer& picture) {
  const SurfaceRef& contents = picture.contents();
  // A live frame is the companion's own mirror; only an image goes across.
  if (!contents || contents->get() == nullptr || contents.get() == picture_) return;
  picture_ = contents.get();
  auto pixels = pixelsOf(contents->get());
  if (!pixels) return;
  link_.bus().post([this, pixels = std::make_shared<Pixels>(std::move(*pixels))]() mutable {
    link_.companion().setPicture(std::move(*pixels), report("take the picture"));
  });
}

}  // namespace wrenmoor::companion
