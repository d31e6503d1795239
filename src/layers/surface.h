#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "base/ids.h"
#include "layers/cairo_handles.h"

namespace wrenmoor {

// Pixels that can stand as a layer's contents: an image in client memory (a drawn
// picture, a screenshot, a simulated frame), or a captured frame.
//
// The frame contract: a captured frame on X11 is a count of the live scene's
// changes, not a copy of its pixels. Where it is the picture's contents, the
// panel draws the scene straight from the windows; read back, it is the scene
// as it is at the reading, at the stream's frame size. Shared, never copied on
// its way to the picture.
class Surface : public std::enable_shared_from_this<Surface> {
 public:
  // An image in client memory of `width` × `height` pixels; `changed` as below.
  Surface(CairoSurface image, int width, int height, std::optional<std::vector<Rect>> changed = std::nullopt)
      : image_(std::move(image)), width_(width), height_(height), changed_(std::move(changed)) {}
  virtual ~Surface() = default;
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // The image in client memory; null for pixels that live on a server.
  cairo_surface_t* get() const { return image_.get(); }
  // Any thread but the X11 display thread. The pixels as an image in client
  // memory: the image itself, or what the server shows read back (a round
  // trip). Null when they cannot be read.
  CairoSurface readImage() const { return read().image; }
  // The pixels read back as readImage() gives them and, for a frame composed
  // at its reading, the windows that composition left out, by the ids the
  // filter named. Any thread but the X11 display thread.
  struct Reading {
    CairoSurface image;
    std::optional<std::vector<WindowId>> excluded;  // absent: as the frame was delivered
  };
  virtual Reading read() const {
    return {image_ ? CairoSurface(cairo_surface_reference(image_.get())) : nullptr, std::nullopt};
  }
  // For a frame of a stream: where it differs from the stream's frame before it,
  // in its own pixels. Nothing when unknown (the first frame, an image): all of it.
  const std::optional<std::vector<Rect>>& changed() const { return changed_; }

 protected:
  Surface(int width, int height, std::optional<std::vector<Rect>> changed)
      : width_(width), height_(height), changed_(std::move(changed)) {}

 private:
  CairoSurface image_;
  int width_;
  int height_;
  std::optional<std::vector<Rect>> changed_;
};

using SurfaceRef = std::shared_ptr<Surface>;

}  // namespace wrenmoor
