#pragma once

#include <optional>

#include "base/task_queue.h"
#include "layers/layer.h"
#include "platform/companion/companion_link.h"
#include "platform/companion/monitors.h"
#include "platform/window_service.h"

namespace wrenmoor::companion {

// The overlay panel drawn by the compositor's companion: the program keeps
// the layers and their animations, and hands the companion their presentation
// values whenever they change, at the display's rate while an animation
// runs, nothing at rest. The picture is the companion's own live mirror, or
// an image the panel hands over once; the pointer an image the panel draws
// (with the layers' own renderer) each time its look changes. Main thread only.
class CompanionPanel final : public Panel {
 public:
  // The panel `number` the companion made over `monitor`; the link outlives it.
  CompanionPanel(TaskQueue& queue, CompanionLink& link, WindowId number, const Monitor& monitor);

  WindowId number() const override { return number_; }
  void orderFront() override;
  void orderOut() override;
  void setIgnoresMouseEvents(bool ignores) override;
  void host(const Layer& root) override { root_ = &root; }
  void setNeedsDisplay() override;
  // A live frame's new contents: the companion drew them already.
  void setNeedsDisplay(const Layer& layer, const std::vector<Rect>& parts) override;

 private:
  // What the pointer image is drawn from; a new image when it changes.
  struct PointerLook {
    Colour fill, stroke;
    AffineTransform transform;
    friend bool operator==(const PointerLook&, const PointerLook&) = default;
  };
  void present();
  // The layers' values at `now` in the companion's terms; sends a new
  // pointer image or picture first when they changed.
  Presentation valuesAt(TimePoint now);
  void sendPointer(const ShapeLayer& ptr, TimePoint now);
  void sendPicture(const Layer& picture);
  // What to do with a companion's answer: a refusal goes to stderr, the first
  // one only (the next paint tries again anyway).
  Done report(const char* what);

  TaskQueue& queue_;
  CompanionLink& link_;
  const WindowId number_;
  const StageUnits units_;
  const double heightPoints_;
  const double pixelsPerPoint_;
  const Layer* root_ = nullptr;
  Cancellable next_;  // the next present, when one is due
  std::optional<Presentation> sent_;
  std::optional<PointerLook> pointerLook_;
  Rect pointerBox_;                   // points, y up: where the image sent last covers
  const Surface* picture_ = nullptr;  // the image sent last as the picture
  bool reported_ = false;             // bus thread only
};

}  // namespace wrenmoor::companion
