#include "platform/x11/capture/mirror.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/x11/capture/capture_errors.h"
#include "platform/x11/capture/output_rect.h"

namespace wrenmoor::x11 {
namespace {

// How long the staged output may drive no CRTC before the stream gives up. The
// main connection reads the same change and ends the stage as "display-changed";
// this is the capture's own word when it is the only one that noticed.
constexpr Seconds OUTPUT_GRACE{0.5};
// Past this many rectangles a frame's damage is taken as its bounding box:
// the server's work stays in proportion and requests stay small.
constexpr std::size_t MOST_RECTANGLES = 64;

xcb_render_fixed_t fixed(double v) { return static_cast<xcb_render_fixed_t>(std::lround(v * 65536.0)); }

struct Box {
  int x0, y0, x1, y1;
};

Box boxOf(const xcb_rectangle_t& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

xcb_rectangle_t rectOf(Box b) {
  return {static_cast<std::int16_t>(b.x0), static_cast<std::int16_t>(b.y0), static_cast<std::uint16_t>(b.x1 - b.x0),
          static_cast<std::uint16_t>(b.y1 - b.y0)};
}

// `rects` clipped to (0, 0, width, height), empty ones dropped, and as their
// bounding box when there are too many.
std::vector<xcb_rectangle_t> clipped(const std::vector<xcb_rectangle_t>& rects, int width, int height) {
  std::vector<xcb_rectangle_t> out;
  Box all{width, height, 0, 0};
  for (const xcb_rectangle_t& r : rects) {
    Box b = boxOf(r);
    b = {std::max(b.x0, 0), std::max(b.y0, 0), std::min(b.x1, width), std::min(b.y1, height)};
    if (b.x1 <= b.x0 || b.y1 <= b.y0) continue;
    out.push_back(rectOf(b));
    all = {std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1), std::max(all.y1, b.y1)};
  }
  if (out.size() > MOST_RECTANGLES) out = {rectOf(all)};
  return out;
}

PixelRect boundsOf(const std::vector<xcb_rectangle_t>& rects) {
  Box all{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (const xcb_rectangle_t& r : rects) {
    const Box b = boxOf(r);
    all = {std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1), std::max(all.y1, b.y1)};
  }
  if (rects.empty()) return {};
  return {all.x0, all.y0, all.x1 - all.x0, all.y1 - all.y0};
}

}  // namespace

std::unique_ptr<Mirror> Mirror::start(std::shared_ptr<CaptureConnection> connection, const MirrorSettings& settings,
                                      FrameReader reader, std::function<void()> released, std::int64_t& error) {
  std::unique_ptr<Mirror> mirror(new Mirror(std::move(connection), settings, reader, std::move(released)));
  Mirror& m = *mirror;
  xcb_connection_t* c = m.connection_->get();
  xcb_randr_select_input(
      c, m.connection_->root(),
      XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  if (!m.readOutput(TimePoint{}) || m.outputGoneSince_) {
    error = CAPTURE_OUTPUT_GONE;
    return nullptr;
  }
  m.scene_.setExcluded(settings.excluded);
  if (!m.scene_.start() || !m.makeCopy() || !m.makePool()) {
    error = m.connection_->broken() ? CAPTURE_CONNECTION_LOST : CAPTURE_REFUSED;
    return nullptr;
  }
  m.readBackground();
  m.damageAll();
  return mirror;
}

Mirror::~Mirror() {
  xcb_randr_select_input(connection_->get(), connection_->root(), 0);
  xcb_flush(connection_->get());
}

bool Mirror::readOutput(TimePoint now) {
  const std::optional<PixelRect> found = outputRect(connection_->get(), settings_.output);
  if (connection_->broken()) return false;
  if (!found) {
    if (!outputGoneSince_) outputGoneSince_ = now;
    return true;
  }
  outputGoneSince_.reset();
  const bool resized = found->width != output_.width || found->height != output_.height;
  const bool moved = found->x != output_.x || found->y != output_.y;
  output_ = *found;
  if (resized && copy_.get() != 0 && !makeCopy()) return false;
  if (resized || moved) damageAll();
  return true;
}

bool Mirror::makeCopy() {
  xcb_connection_t* c = connection_->get();
  copySource_ = {};
  copyTarget_ = {};
  copy_ = {};
  const std::uint32_t pixmap = xcb_generate_id(c);
  const std::uint32_t target = xcb_generate_id(c);
  const std::uint32_t source = xcb_generate_id(c);
  const auto made =
      xcb_create_pixmap_checked(c, connection_->screen().root_depth, pixmap, connection_->root(),
                                static_cast<std::uint16_t>(output_.width), static_cast<std::uint16_t>(output_.height));
  copy_ = OwnedXid<xcb_free_pixmap>(c, pixmap);
  xcb_render_create_picture(c, target, pixmap, connection_->rootFormat(), 0, nullptr);
  copyTarget_ = OwnedXid<xcb_render_free_picture>(c, target);
  // Pad: the last row and column are repeated outward, so bilinear sampling at
  // the edges does not fade them towards transparency.
  const std::uint32_t pad = XCB_RENDER_REPEAT_PAD;
  xcb_render_create_picture(c, source, pixmap, connection_->rootFormat(), XCB_RENDER_CP_REPEAT, &pad);
  copySource_ = OwnedXid<xcb_render_free_picture>(c, source);
  const char bilinear[] = "bilinear";
  xcb_render_set_picture_filter(c, source, sizeof bilinear - 1, bilinear, 0, nullptr);
  return !checkRequest(c, made);
}

bool Mirror::makePool() {
  pool_ = FramePool::create(connection_, settings_.size, std::max(1, settings_.queueDepth), reader_, released_);
  history_.clear();
  framesMadeInPool_ = 0;
  return pool_ != nullptr;
}

void Mirror::readBackground() {
  xcb_connection_t* c = connection_->get();
  background_ = {};
  const auto property =
      awaitReply(c, xcb_get_property(c, 0, connection_->root(), connection_->atoms().rootPixmap, XCB_ATOM_PIXMAP, 0, 1),
                 xcb_get_property_reply);
  if (!property || property->format != 32 || xcb_get_property_value_length(property.reply.get()) < 4) return;
  xcb_pixmap_t pixmap = 0;
  std::memcpy(&pixmap, xcb_get_property_value(property.reply.get()), sizeof pixmap);
  const auto geometry = awaitReply(c, xcb_get_geometry(c, pixmap), xcb_get_geometry_reply);
  // A pixmap of another depth (or one freed by its owner) is no background we can draw.
  if (!geometry || geometry->depth != connection_->screen().root_depth) return;
  const std::uint32_t picture = xcb_generate_id(c);
  const std::uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
  const auto made =
      xcb_render_create_picture_checked(c, picture, pixmap, connection_->rootFormat(), XCB_RENDER_CP_REPEAT, &repeat);
  if (checkRequest(c, made)) return;
  background_ = OwnedXid<xcb_render_free_picture>(c, picture);
}

void Mirror::damageAll() {
  pending_.push_back({static_cast<std::int16_t>(output_.x), static_cast<std::int16_t>(output_.y),
                      static_cast<std::uint16_t>(output_.width), static_cast<std::uint16_t>(output_.height)});
  dirty_ = true;
}

void Mirror::handle(const xcb_generic_event_t& event) {
  const int type = event.response_type & 0x7f;
  const int randr = connection_->randrFirstEvent();
  if (type == randr + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randr + XCB_RANDR_NOTIFY) {
    // The grace runs from this notice, not from the last frame.
    const TimePoint now = std::chrono::time_point_cast<Seconds>(std::chrono::steady_clock::now());
    if (!readOutput(now)) failure_ = CAPTURE_REFUSED;
    if (outputGoneSince_) dirty_ = true;  // so that the grace is looked at
    return;
  }
  if (scene_.handle(event)) {
    readBackground();
    damageAll();
  }
  if (scene_.changed()) dirty_ = true;
}

void Mirror::configure(PixelSize size, Seconds minimumInterval, int queueDepth) {
  settings_.minimumInterval = minimumInterval;
  if (size == settings_.size && queueDepth == settings_.queueDepth) {
    resize_.reset();
    return;
  }
  // Taken up by the next frame: a parent that resizes faster than frames are
  // made costs one new pool a frame, not one a request.
  resize_ = Resize{size, queueDepth};
  dirty_ = true;
}

void Mirror::applyResize() {
  settings_.size = resize_->size;
  settings_.queueDepth = resize_->queueDepth;
  resize_.reset();
  // Frames of the old pool stay valid until their last reference drops. The
  // copy at the output's size is as it was: only the new pool's first frame is
  // drawn whole, from it.
  if (!makePool()) failure_ = connection_->broken() ? CAPTURE_CONNECTION_LOST : CAPTURE_REFUSED;
  waitingForSlot_ = false;
}

void Mirror::filter(std::set<xcb_window_t> excluded) {
  if (excluded == settings_.excluded) return;
  settings_.excluded = excluded;
  scene_.setExcluded(std::move(excluded));
  damageAll();
}

std::optional<TimePoint> Mirror::due() const {
  if (failure_ || !pool_) return std::nullopt;
  if (outputGoneSince_) return *outputGoneSince_ + OUTPUT_GRACE;
  if (!dirty_ || (waitingForSlot_ && !resize_)) return std::nullopt;
  if (!lastFrame_) return TimePoint{};
  return *lastFrame_ + settings_.minimumInterval;
}

SurfaceRef Mirror::compose(TimePoint now) {
  const auto when = due();
  if (!when || now < *when) return nullptr;
  if (outputGoneSince_) {
    // Read again: a notice may have been missed while the output came back.
    if (!readOutput(now)) failure_ = CAPTURE_REFUSED;
    if (outputGoneSince_ && now >= *outputGoneSince_ + OUTPUT_GRACE) failure_ = CAPTURE_OUTPUT_GONE;
    return nullptr;
  }
  if (resize_) {
    applyResize();
    if (failure_) return nullptr;
  }
  const auto index = pool_->acquire();
  if (!index) {
    // Every slot is still shown or kept: skip, and wait for one to come back.
    waitingForSlot_ = true;
    return nullptr;
  }
  bringUpToDate();
  dirty_ = false;
  std::vector<xcb_rectangle_t> damage = scene_.takeContentDamage();
  damage.insert(damage.end(), pending_.begin(), pending_.end());
  pending_.clear();
  // Root pixels to output pixels.
  for (xcb_rectangle_t& r : damage) {
    r.x = static_cast<std::int16_t>(r.x - output_.x);
    r.y = static_cast<std::int16_t>(r.y - output_.y);
  }
  damage = clipped(damage, output_.width, output_.height);
  FramePool::Slot& slot = pool_->slot(*index);
  // Changes elsewhere on the screen (another output) make no frame here; a
  // new pool's first frame is made all the same.
  if (damage.empty() && framesMadeInPool_ != 0) {
    pool_->giveBack(*index);
    return nullptr;
  }
  composeCopy(damage);
  composeSlot(slot, damage);
  // What the panel has to draw again: the first frame of a pool is new all over.
  std::optional<std::vector<Rect>> changed;
  if (framesMadeInPool_ != 0) changed = inSlotPixels(damage);
  ++framesMadeInPool_;
  ++framesMade_;
  slot.holds = framesMade_;
  history_.emplace_back(framesMade_, std::move(damage));
  while (history_.size() > static_cast<std::size_t>(settings_.queueDepth) + 1) history_.pop_front();
  lastFrame_ = now;
  xcb_connection_t* c = connection_->get();
  // The frame must be complete on the server before another connection draws
  // it: a reply comes only after every request before it was carried out.
  const auto synced = awaitReply(c, xcb_get_input_focus(c), xcb_get_input_focus_reply);
  if (!synced) {
    pool_->giveBack(*index);
    return nullptr;
  }
  return pool_->frame(*index, std::move(changed));
}

std::vector<WindowId> Mirror::excludedFound() const {
  std::vector<WindowId> found;
  for (xcb_window_t id : scene_.excludedFound()) found.push_back(WindowId{id});
  return found;
}

void Mirror::bringUpToDate() {
  if (!scene_.stale()) return;
  // Every notice the server sent until now is taken first: a window unmapped
  // and mapped again meanwhile holds stale pixels in its old pixmap, and only
  // its MapNotify tells.
  xcb_connection_t* c = connection_->get();
  awaitReply(c, xcb_get_input_focus(c), xcb_get_input_focus_reply);
  while (const ReplyPtr<xcb_generic_event_t> event{xcb_poll_for_queued_event(c)})
    if (event->response_type != 0) handle(*event);
  std::vector<xcb_rectangle_t> moved;
  scene_.refresh(moved);
  pending_.insert(pending_.end(), moved.begin(), moved.end());
}

namespace {

// A pixmap of the capture connection as a surface, freed with its last reference.
class ServerImage final : public Surface {
 public:
  ServerImage(std::shared_ptr<CaptureConnection> connection, FrameReader reader, std::uint32_t pixmap, PixelSize size,
              std::uint64_t key)
      : Surface(size.width, size.height, std::nullopt),
        connection_(std::move(connection)),
        reader_(reader),
        pixmap_{pixmap, key} {}
  // Any thread: xcb serialises requests from every thread.
  ~ServerImage() override {
    xcb_free_pixmap(connection_->get(), pixmap_.id);
    xcb_flush(connection_->get());
  }
  std::optional<ServerPixmap> pixmap() const override { return pixmap_; }
  CairoSurface readImage() const override {
    return readPixels(reader_.connection, reader_.how, pixmap_.id, connection_->screen().root_depth,
                      {0, 0, width(), height()});
  }

 private:
  std::shared_ptr<CaptureConnection> connection_;
  FrameReader reader_;
  ServerPixmap pixmap_;
};

}  // namespace

SurfaceRef Mirror::composeBelow(xcb_window_t window) {
  if (failure_ || outputGoneSince_) return nullptr;
  bringUpToDate();
  xcb_connection_t* c = connection_->get();
  const std::uint32_t pixmap = xcb_generate_id(c);
  const auto made =
      xcb_create_pixmap_checked(c, connection_->screen().root_depth, pixmap, connection_->root(),
                                static_cast<std::uint16_t>(output_.width), static_cast<std::uint16_t>(output_.height));
  auto image = std::make_shared<ServerImage>(connection_, reader_, pixmap, PixelSize{output_.width, output_.height},
                                             FramePool::newSlotKey());
  if (checkRequest(c, made)) return nullptr;
  const OwnedXid<xcb_render_free_picture> target(c, xcb_generate_id(c));
  xcb_render_create_picture(c, target.get(), pixmap, connection_->rootFormat(), 0, nullptr);
  drawBackground(target.get());
  std::set<xcb_window_t> leftOut{window};
  scene_.draw(target.get(), output_.x, output_.y, output_, leftOut);
  // Complete on the server before another connection draws it, as a frame is.
  if (!awaitReply(c, xcb_get_input_focus(c), xcb_get_input_focus_reply)) return nullptr;
  return image;
}

void Mirror::drawBackground(xcb_render_picture_t target) {
  xcb_connection_t* c = connection_->get();
  const auto width = static_cast<std::uint16_t>(output_.width);
  const auto height = static_cast<std::uint16_t>(output_.height);
  if (background_.get() != 0) {
    xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, background_.get(), XCB_NONE, target,
                         static_cast<std::int16_t>(output_.x), static_cast<std::int16_t>(output_.y), 0, 0, 0, 0, width,
                         height);
  } else {
    const xcb_render_color_t black{0, 0, 0, 0xffff};
    const xcb_rectangle_t all{0, 0, width, height};
    xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, target, black, 1, &all);
  }
}

void Mirror::composeCopy(const std::vector<xcb_rectangle_t>& rects) {
  if (rects.empty()) return;
  xcb_connection_t* c = connection_->get();
  const xcb_render_picture_t target = copyTarget_.get();
  xcb_render_set_picture_clip_rectangles(c, target, 0, 0, static_cast<std::uint32_t>(rects.size()), rects.data());
  drawBackground(target);
  PixelRect bounds = boundsOf(rects);
  bounds.x += output_.x;
  bounds.y += output_.y;
  scene_.draw(target, output_.x, output_.y, bounds);
}

std::vector<xcb_rectangle_t> Mirror::staleIn(const FramePool::Slot& slot,
                                             const std::vector<xcb_rectangle_t>& now) const {
  const bool known = slot.holds != 0 && !history_.empty() && slot.holds + 1 >= history_.front().first;
  if (!known) return {{0, 0, static_cast<std::uint16_t>(output_.width), static_cast<std::uint16_t>(output_.height)}};
  std::vector<xcb_rectangle_t> stale = now;
  for (const auto& [frame, rects] : history_)
    if (frame > slot.holds) stale.insert(stale.end(), rects.begin(), rects.end());
  return clipped(stale, output_.width, output_.height);
}

std::vector<xcb_rectangle_t> Mirror::scaledToSlot(const std::vector<xcb_rectangle_t>& rects) const {
  const PixelSize size = pool_->size();
  const double sx = static_cast<double>(size.width) / output_.width;
  const double sy = static_cast<double>(size.height) / output_.height;
  // Widened by one for the bilinear filter's reach.
  std::vector<xcb_rectangle_t> scaled;
  scaled.reserve(rects.size());
  for (const xcb_rectangle_t& r : rects) {
    const int x0 = static_cast<int>(std::floor(r.x * sx)) - 1;
    const int y0 = static_cast<int>(std::floor(r.y * sy)) - 1;
    const int x1 = static_cast<int>(std::ceil((r.x + r.width) * sx)) + 1;
    const int y1 = static_cast<int>(std::ceil((r.y + r.height) * sy)) + 1;
    scaled.push_back(rectOf({x0, y0, x1, y1}));
  }
  return clipped(scaled, size.width, size.height);
}

std::vector<Rect> Mirror::inSlotPixels(const std::vector<xcb_rectangle_t>& rects) const {
  std::vector<Rect> out;
  for (const xcb_rectangle_t& r : scaledToSlot(rects))
    out.push_back({static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
                   static_cast<double>(r.height)});
  return out;
}

void Mirror::composeSlot(FramePool::Slot& slot, const std::vector<xcb_rectangle_t>& rects) {
  const std::vector<xcb_rectangle_t> stale = staleIn(slot, rects);
  if (stale.empty()) return;
  xcb_connection_t* c = connection_->get();
  const PixelSize size = pool_->size();
  const double sx = static_cast<double>(size.width) / output_.width;
  const double sy = static_cast<double>(size.height) / output_.height;
  const std::vector<xcb_rectangle_t> scaled = scaledToSlot(stale);
  xcb_render_set_picture_clip_rectangles(c, slot.picture, 0, 0, static_cast<std::uint32_t>(scaled.size()),
                                         scaled.data());
  // Slot pixels to output pixels: RENDER's transform maps the target to the source.
  const xcb_render_transform_t transform{fixed(1 / sx), 0, 0, 0, fixed(1 / sy), 0, 0, 0, fixed(1)};
  xcb_render_set_picture_transform(c, copySource_.get(), transform);
  xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, copySource_.get(), XCB_NONE, slot.picture, 0, 0, 0, 0, 0, 0,
                       static_cast<std::uint16_t>(size.width), static_cast<std::uint16_t>(size.height));
}

}  // namespace wrenmoor::x11
