/*
 * Makes a fixed set of server pixmaps and lends them out by index. A caller takes a slot with
 * `acquire`, then either returns it with `giveBack` or wraps it with `frame`, whose result returns
 * it when destroyed; both ways end in `release`. The flags in `held_` are shared between threads,
 * so once `create` has returned they are read and written under `lock_`.
 */
#include "platform/x11/capture/frame_pool.h"

#include <atomic>

namespace wrenmoor::x11 {
namespace {

// Slot keys are never reused while the process lives, whatever pool made them.
std::atomic<std::uint64_t> nextSlotKey{1};

}  // namespace

// A captured frame: a pool slot's pixmap, holding the slot while referenced.
class FramePool::Frame final : public Surface {
 public:
  // The base reads `pool` before it is moved from, since bases are initialised first; `pixmap_`
  // then reads through `pool_`, so it must stay declared after it.
  Frame(std::shared_ptr<FramePool> pool, std::size_t index, std::optional<std::vector<Rect>> changed)
      : Surface(pool->size_.width, pool->size_.height, std::move(changed)),
        pool_(std::move(pool)),
        index_(index),
        pixmap_{pool_->slots_[index].pixmap, pool_->slots_[index].key} {}
  ~Frame() override { pool_->release(index_); }

  std::optional<ServerPixmap> pixmap() const override { return pixmap_; }
  CairoSurface readImage() const override {
    const FrameReader& reader = pool_->reader_;
    return readPixels(reader.connection, reader.how, pixmap_.id, pool_->connection_->screen().root_depth,
                      {0, 0, width(), height()});
  }

 private:
  std::shared_ptr<FramePool> pool_;
  std::size_t index_;
  ServerPixmap pixmap_;
};

std::uint64_t FramePool::newSlotKey() { return nextSlotKey++; }

std::shared_ptr<FramePool> FramePool::create(std::shared_ptr<CaptureConnection> connection, PixelSize size, int depth,
                                             FrameReader reader, std::function<void()> released) {
  if (size.width <= 0 || size.height <= 0 || size.width > 32767 || size.height > 32767 || depth <= 0) return nullptr;
  xcb_connection_t* c = connection->get();
  std::shared_ptr<FramePool> pool(new FramePool(connection, size, reader, std::move(released)));
  // Gathered here and checked after the loop, so the requests go out together: a depth of 3 waits
  // on 6 cookies at the end, not after each request.
  std::vector<xcb_void_cookie_t> made;
  for (int i = 0; i < depth; ++i) {
    Slot slot;
    slot.pixmap = xcb_generate_id(c);
    slot.picture = xcb_generate_id(c);
    slot.key = newSlotKey();
    made.push_back(xcb_create_pixmap_checked(c, connection->screen().root_depth, slot.pixmap, connection->root(),
                                             static_cast<std::uint16_t>(size.width),
                                             static_cast<std::uint16_t>(size.height)));
    made.push_back(
        xcb_render_create_picture_checked(c, slot.picture, slot.pixmap, connection->rootFormat(), 0, nullptr));
    pool->slots_.push_back(slot);
  }
  pool->held_.assign(pool->slots_.size(), false);
  bool refused = false;
  // `|=` does not stop at the first error, so each cookie is checked.
  for (const auto cookie : made) refused |= checkRequest(c, cookie).has_value();
  if (refused || connection->broken()) return nullptr;  // the destructor frees what was made
  return pool;
}

FramePool::~FramePool() {
  xcb_connection_t* c = connection_->get();
  for (const Slot& slot : slots_) {
    xcb_render_free_picture(c, slot.picture);
    xcb_free_pixmap(c, slot.pixmap);
  }
  xcb_flush(c);
}

std::optional<std::size_t> FramePool::acquire() {
  const std::lock_guard lock(lock_);
  for (std::size_t i = 0; i < held_.size(); ++i) {
    if (!held_[i]) {
      held_[i] = true;
      return i;
    }
  }
  return std::nullopt;
}

void FramePool::giveBack(std::size_t slot) { release(slot); }

// The hold passes to the frame: `index` must have been acquired, and must not go to `giveBack` as
// well.
SurfaceRef FramePool::frame(std::size_t index, std::optional<std::vector<Rect>> changed) {
  return std::make_shared<Frame>(shared_from_this(), index, std::move(changed));
}

void FramePool::release(std::size_t slot) {
  {
    const std::lock_guard lock(lock_);
    held_[slot] = false;
  }
  // Called with the lock dropped: `lock_` is not recursive, so a callback that calls `acquire`
  // would deadlock under it.
  if (released_) released_();
}

}  // namespace wrenmoor::x11
