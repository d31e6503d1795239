#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/cairo_handles.h"
#include "platform/geometry.h"

namespace wrenmoor {

// A pixmap on the X server. Its id names it on every connection to that server,
// so a frame composed on one connection can be drawn on another.
struct ServerPixmap {
  std::uint32_t id = 0;
  // The same for every frame one pool slot holds, and never given to another
  // slot while the process lives: a key for what another connection builds on
  // the pixmap (a pixmap id alone may name a new pixmap once the old one is freed).
  std::uint64_t slot = 0;
};

// Pixels that can stand as a layer's contents: an image in client memory (a drawn
// picture, a screenshot, a simulated frame), or a captured frame.
//
// The frame contract: a captured frame on X11 is a server pixmap, complete on the
// server before it is delivered. It reaches the picture without a copy: the panel
// draws the pixmap where it lies, through its own connection, and nothing reads it
// back but a snapshot. Its pool slot is reused only once the last reference to the
// frame has dropped. Shared, never copied on its way to the picture.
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
  // The server pixmap that holds the pixels; nothing for an image in memory.
  virtual std::optional<ServerPixmap> pixmap() const { return std::nullopt; }
  // Any thread (shots read back on the shot writer's). The pixels as an image in
  // client memory: the image itself, or what the server holds read back (a
  // round trip). Null when they cannot be read.
  virtual CairoSurface readImage() const {
    return image_ ? CairoSurface(cairo_surface_reference(image_.get())) : nullptr;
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
