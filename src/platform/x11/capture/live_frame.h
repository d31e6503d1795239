#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "layers/surface.h"
#include "platform/x11/capture/mirror.h"

namespace wrenmoor::x11 {

// A frame of the live mirror as the stage holds it: a count of the scene's
// changes, not a copy of its pixels. Where it is a layer's contents, the panel
// draws the scene itself; read back, it gives the scene as it is at the
// reading, at the stream's frame size. It tells no parts to draw again: the
// display thread drew them when it made the frame.
class LiveFrame final : public Surface {
 public:
  LiveFrame(std::shared_ptr<const SceneReader> reader, PixelSize size)
      : Surface(size.width, size.height, std::vector<Rect>{}), reader_(std::move(reader)) {}
  // Any thread but the display thread.
  Reading read() const override { return reader_->read({width(), height()}); }

 private:
  std::shared_ptr<const SceneReader> reader_;
};

}  // namespace wrenmoor::x11
