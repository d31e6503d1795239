/*
 * Copies a rectangle of a drawable into a new cairo image by one of two routes that end in the
 * same row copy. The request is checked first against the server's pixel layout and a size limit,
 * so both routes can count on four bytes a pixel. The shared memory route uses a segment that
 * lives for one call; when it yields no image, the pixels are asked for again through the
 * connection. Nothing is kept between calls.
 */
#include "platform/x11/capture/read_pixels.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <cstring>

#include "platform/x11/display/connection.h"

namespace wrenmoor::x11 {
namespace {

constexpr std::uint32_t ALL_PLANES = ~0u;

// Copies rows of 32-bit pixels, `sourceStride` bytes apart, into a new image.
CairoSurface imageFrom(const std::uint8_t* pixels, std::size_t sourceStride, std::uint8_t depth, int width,
                       int height) {
  // At depth 24 the fourth byte of a pixel carries no alpha, and RGB24 has cairo ignore it.
  const cairo_format_t format = depth == 32 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
  CairoSurface image(cairo_image_surface_create(format, width, height));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  unsigned char* out = cairo_image_surface_get_data(image.get());
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(image.get()));
  // Row by row, because cairo sets the stride of its own image and it need not equal the source's.
  for (int y = 0; y < height; ++y)
    std::memcpy(out + y * stride, pixels + y * sourceStride, static_cast<std::size_t>(width) * 4);
  // Cairo must be told of pixels written without its drawing calls.
  cairo_surface_mark_dirty(image.get());
  return image;
}

// The bits a pixel of `depth` takes in a ZPixmap image; 0 when the server has none.
int bitsPerPixel(xcb_connection_t* c, std::uint8_t depth) {
  // Depth is not storage size: a server may keep depth 24 in 32 bits or packed in 24.
  for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem > 0; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  return 0;
}

// A System V segment removed as soon as both sides hold it, so that no exit
// path, however sudden, leaves it behind.
class SharedSegment {
 public:
  explicit SharedSegment(std::size_t bytes) {
    id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id_ < 0) return;
    void* at = shmat(id_, nullptr, 0);
    // shmat reports a failure as the address -1.
    if (at == reinterpret_cast<void*>(-1)) {  // NOLINT(performance-no-int-to-ptr)
      shmctl(id_, IPC_RMID, nullptr);
      // Keeps the destructor from removing the same id again.
      id_ = -1;
      return;
    }
    data_ = static_cast<std::uint8_t*>(at);
  }
  ~SharedSegment() {
    if (data_ != nullptr) shmdt(data_);
    // Removal only marks the segment: the kernel frees it once the last attachment is gone, the
    // server's included.
    if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
  }
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;
  int id() const { return id_; }
  const std::uint8_t* data() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  int id_ = -1;
  std::uint8_t* data_ = nullptr;
};

CairoSurface readShared(xcb_connection_t* c, xcb_drawable_t drawable, std::uint8_t depth, const PixelRect& area) {
  const auto stride = static_cast<std::size_t>(area.width) * 4;
  SharedSegment segment(stride * static_cast<std::size_t>(area.height));
  if (!segment) return nullptr;
  const std::uint32_t seg = xcb_generate_id(c);
  // Attached writable (the last 0), since the server puts the pixels there. The attach is not
  // checked itself: if it fails, the image request fails too.
  xcb_shm_attach(c, seg, static_cast<std::uint32_t>(segment.id()), 0);
  const auto answer =
      awaitReply(c,
                 xcb_shm_get_image(c, drawable, static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                                   static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height),
                                   ALL_PLANES, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
                 xcb_shm_get_image_reply);
  xcb_shm_detach(c, seg);
  // The reply says that the pixels are in place; without it the segment's content means nothing.
  if (!answer) return nullptr;
  return imageFrom(segment.data(), stride, depth, area.width, area.height);
}

CairoSurface readRequested(xcb_connection_t* c, xcb_drawable_t drawable, std::uint8_t depth, const PixelRect& area) {
  const auto answer =
      awaitReply(c,
                 xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(area.x),
                               static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                               static_cast<std::uint16_t>(area.height), ALL_PLANES),
                 xcb_get_image_reply);
  if (!answer) return nullptr;
  const auto bytes = static_cast<std::size_t>(xcb_get_image_data_length(answer.reply.get()));
  const auto stride = static_cast<std::size_t>(area.width) * 4;
  // A shorter reply would have the row copy read past its end: 100 by 50 pixels need 400 * 50 =
  // 20000 bytes.
  if (bytes < stride * static_cast<std::size_t>(area.height)) return nullptr;
  return imageFrom(xcb_get_image_data(answer.reply.get()), stride, depth, area.width, area.height);
}

}  // namespace

CairoSurface readPixels(xcb_connection_t* c, ReadBack how, xcb_drawable_t drawable, std::uint8_t depth,
                        const PixelRect& area) {
  if ((depth != 24 && depth != 32) || bitsPerPixel(c, depth) != 32) return nullptr;
  // The casts to 16 bits further on would wrap a larger size: 70000 would become 4464.
  if (area.width <= 0 || area.height <= 0 || area.width > 32767 || area.height > 32767) return nullptr;
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  // Asked first because xcb shuts the connection down on a request of an extension the server
  // lacks.
  if (how == ReadBack::SharedMemory && shm != nullptr && shm->present != 0) {
    // Failure here is not final: a server on another machine, for one, cannot attach the segment
    // but still answers GetImage.
    if (CairoSurface image = readShared(c, drawable, depth, area)) return image;
  }
  return readRequested(c, drawable, depth, area);
}

}  // namespace wrenmoor::x11
