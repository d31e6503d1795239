#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/frame.h"
#include "platform/geometry.h"
#include "platform/x11/capture/capture_connection.h"
#include "platform/x11/read_pixels.h"

namespace wrenmoor::x11 {

// How a frame's pixels are read back for a snapshot: on the main connection,
// which is the connection of the thread that asks.
struct FrameReader {
  xcb_connection_t* connection = nullptr;
  ReadBack how = ReadBack::SharedMemory;
};

// The server pixmaps frames are composed into, as many as the stream's queue
// depth, all of one size. A slot is held from the moment the capture composes
// into it until the last reference to its frame drops; frames keep their pool
// (and so their pixmaps) alive, so a pool replaced by a new configuration goes
// only when its last frame does.
class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  struct Slot {
    std::uint32_t pixmap = 0;
    xcb_render_picture_t picture = 0;  // on the capture connection, to compose into
    std::uint64_t key = 0;             // see ServerPixmap::slot
    std::uint64_t holds = 0;           // the number of the frame in it; 0: none yet. Capture thread only.
  };

  // Capture thread. `depth` slots of `size` pixels in the root's depth and
  // format. `released` runs on the thread that drops a frame's last reference,
  // after its slot is free again. Gives nothing when the server refuses.
  static std::shared_ptr<FramePool> create(std::shared_ptr<CaptureConnection> connection, PixelSize size, int depth,
                                           FrameReader reader, std::function<void()> released);
  // Any thread (the last frame may go on the main thread): frees the pixmaps.
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // A key no slot has had yet, for any server pixmap that others may draw.
  static std::uint64_t newSlotKey();

  PixelSize size() const { return size_; }
  // Capture thread. A free slot, now held; nothing when every slot is held.
  std::optional<std::size_t> acquire();
  // Capture thread. Frees a slot acquired but not delivered.
  void giveBack(std::size_t slot);
  // Capture thread.
  Slot& slot(std::size_t index) { return slots_[index]; }
  // Capture thread. The frame in held slot `index`, which differs from the
  // stream's frame before it in `changed` (its pixels; nothing: all of it); the
  // slot is free again when the last reference to it drops.
  SurfaceRef frame(std::size_t index, std::optional<std::vector<Rect>> changed);

 private:
  class Frame;
  FramePool(std::shared_ptr<CaptureConnection> connection, PixelSize size, FrameReader reader,
            std::function<void()> released)
      : connection_(std::move(connection)), size_(size), reader_(reader), released_(std::move(released)) {}
  // Any thread.
  void release(std::size_t slot);

  std::shared_ptr<CaptureConnection> connection_;
  const PixelSize size_;
  const FrameReader reader_;
  const std::function<void()> released_;
  std::vector<Slot> slots_;
  // Protects held_: frames drop on any thread.
  std::mutex lock_;
  std::vector<bool> held_;
};

}  // namespace wrenmoor::x11
