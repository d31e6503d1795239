/*
 * Carries images to and from the companion through memory files. On the way out, pixelsOf() copies
 * a cairo image's rows, stride included, into a new file. On the way back, imageFrom() maps the
 * file, checks its size against the stated dimensions and converts straight RGBA to cairo's
 * premultiplied ARGB32; stretchedTo() then fits the result to a wanted size. Failures come back as
 * an empty handle, false or null.
 */
#include "platform/companion/pixels.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "layers/image_scaling.h"

namespace wrenmoor::companion {
namespace {

// The memory file's whole content, mapped for reading.
class Mapped {
 public:
  explicit Mapped(int fd) {
    struct stat st {};
    // An empty file cannot be mapped. On this path, as when mmap fails, data_ stays null and
    // size() gives 0, which the size check in imageFrom() turns away before any pixel is read.
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return;
    size_ = static_cast<std::size_t>(st.st_size);
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    if (at != MAP_FAILED) data_ = static_cast<const unsigned char*>(at);
  }
  ~Mapped() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return data_ != nullptr ? size_ : 0; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

bool writeAtStart(int fd, const unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // One call may write fewer bytes than asked, so each round goes on from `done`. A result of 0
    // ends the loop as a failure, since it would otherwise never advance.
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool readAtStart(int fd, unsigned char* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(done));
    // Here 0 means the file ended before `size` bytes were read.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

UniqueFd memoryFile(const char* name, std::size_t bytes) {
  UniqueFd memory(::memfd_create(name, MFD_CLOEXEC));
  // The companion writes into the room given: it never grows the file.
  if (memory && ::ftruncate(memory.get(), static_cast<off_t>(bytes)) != 0) memory.reset();
  return memory;
}

std::optional<Pixels> pixelsOf(cairo_surface_t* image) {
  // Cairo may still hold drawing back; the flush brings it into the memory read below.
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  if (data == nullptr || width <= 0 || height <= 0) return std::nullopt;
  UniqueFd memory = memoryFile("wrenmoor-pixels");
  if (!memory) return std::nullopt;
  if (!writeAtStart(memory.get(), data, static_cast<std::size_t>(stride) * static_cast<std::size_t>(height)))
    return std::nullopt;
  return Pixels{std::move(memory), width, height, stride};
}

CairoSurface imageFrom(int memory, const Written& written) {
  const int width = written.width;
  const int height = written.height;
  if (!sensibleSize(width, height) || written.stride < width * 4) return nullptr;
  const Mapped mapped(memory);
  const std::size_t stride = static_cast<std::size_t>(written.stride);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  // The last row need not be padded to the full stride: 100 × 50 pixels with stride 448 need 448 ×
  // 49 + 400 = 22352 bytes, not 22400.
  if (mapped.size() < stride * static_cast<std::size_t>(height - 1) + rowBytes) return nullptr;
  CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  unsigned char* out = cairo_image_surface_get_data(image.get());
  const int outStride = cairo_image_surface_get_stride(image.get());
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = mapped.data() + stride * static_cast<std::size_t>(y);
    auto* row = reinterpret_cast<std::uint32_t*>(out + static_cast<std::ptrdiff_t>(y) * outStride);
    for (int x = 0; x < width; ++x, in += 4) {
      // Bytes come in the order R, G, B, A. With a = 128, c = 200 becomes (25600 + 127) / 255 =
      // 100. The pixel is put together as one 32-bit number because ARGB32 is defined in native
      // byte order, alpha on top.
      const std::uint32_t a = in[3];
      // Straight to premultiplied, rounded: a × c / 255.
      const auto times = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      row[x] = a << 24 | times(in[0]) << 16 | times(in[1]) << 8 | times(in[2]);
    }
  }
  // The pixels were written behind cairo's back, so it must be told before it uses the surface.
  cairo_surface_mark_dirty(image.get());
  return image;
}

CairoSurface stretchedTo(CairoSurface image, PixelSize size) {
  if (!image) return nullptr;
  const int width = cairo_image_surface_get_width(image.get());
  const int height = cairo_image_surface_get_height(image.get());
  // An image already of the right size is handed back before the limit on sides is looked at.
  if (width == size.width && height == size.height) return image;
  if (!sensibleSize(size.width, size.height)) return nullptr;
  return scaledImage(image.get(), size, CAIRO_FORMAT_ARGB32);
}

}  // namespace wrenmoor::companion
