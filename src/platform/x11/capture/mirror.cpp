#include "platform/x11/capture/mirror.h"

#include <algorithm>
#include <chrono>

#include "base/thread_check.h"
#include "platform/x11/capture/live_frame.h"
#include "platform/x11/capture/read_pixels.h"

namespace wrenmoor::x11 {
namespace {

// How long the staged output may drive no CRTC before the stream gives up. The
// window service reads the same change and ends the stage as "display-changed";
// this is the capture's own word when it is the only one that noticed.
constexpr Seconds OUTPUT_GRACE{0.5};
// Past this many rectangles a frame's damage is taken as its bounding box:
// the server's work stays in proportion and requests stay small.
constexpr std::size_t MOST_RECTANGLES = 64;

// `rects` (root pixels) in output pixels, clipped to it, empty ones dropped,
// and as their bounding box when there are too many: into `out`.
void inOutput(const std::vector<xcb_rectangle_t>& rects, const PixelRect& output, std::vector<PixelRect>& out) {
  out.clear();
  PixelRect all;
  for (const xcb_rectangle_t& r : rects) {
    const PixelRect b =
        intersection({r.x - output.x, r.y - output.y, r.width, r.height}, {0, 0, output.width, output.height});
    if (b.empty()) continue;
    out.push_back(b);
    all = boundingBox(all, b);
  }
  if (out.size() > MOST_RECTANGLES) out.assign(1, all);
}

}  // namespace

Surface::Reading SceneReader::read(PixelSize size) const {
  return display_.call(
      [this, size]() -> Surface::Reading { return mirror_ ? mirror_->readBack(size) : Surface::Reading{}; });
}

std::variant<std::unique_ptr<Mirror>, CaptureFailure> Mirror::start(Display& display, const Screens& screens,
                                                                    xcb_window_t panel, const MirrorSettings& settings,
                                                                    StreamOutput& output, StreamDelegate& delegate,
                                                                    SceneViewer* viewer) {
  assertDisplayThread(display.queue());
  if (!display.extensions().capture) return CaptureFailure::Unsupported;
  if (display.broken()) return CaptureFailure::ConnectionLost;
  const auto pixels = screens.pixelsOf(settings.output);
  if (!pixels) return CaptureFailure::OutputGone;
  std::unique_ptr<Mirror> mirror(new Mirror(display, screens, panel, settings, output, delegate, viewer));
  mirror->pixels_ = *pixels;
  mirror->scene_.setExcluded(settings.excluded);
  if (!mirror->scene_.start()) return display.broken() ? CaptureFailure::ConnectionLost : CaptureFailure::Refused;
  Mirror* m = mirror.get();
  // After the scene's own handler: an event has changed the scene when this runs.
  m->events_ = display.onEvent([m](const xcb_generic_event_t&) {
    if (std::exchange(m->changesSeen_, m->scene_.changes()) != m->scene_.changes())
      m->pacing_.changed(m->display_.queue().now());
    m->schedule();
  });
  m->screensChanged_ = screens.onChanged([m] { m->outputChanged(); });
  m->reader_->attach(m);
  if (viewer) viewer->sceneStarted(m->scene_, m->pixels_);
  m->schedule();
  return mirror;
}

Mirror::Mirror(Display& display, const Screens& screens, xcb_window_t panel, const MirrorSettings& settings,
               StreamOutput& output, StreamDelegate& delegate, SceneViewer* viewer)
    : display_(display),
      screens_(screens),
      settings_(settings),
      output_(output),
      delegate_(delegate),
      viewer_(viewer),
      scene_(display, panel),
      reader_(std::make_shared<SceneReader>(display)),
      pacing_(settings.minimumInterval) {}

Mirror::~Mirror() {
  next_.cancel();
  reader_->attach(nullptr);
  if (viewer_) viewer_->sceneEnded();
}

void Mirror::configure(PixelSize size, Seconds minimumInterval) {
  settings_.minimumInterval = minimumInterval;
  pacing_.setInterval(minimumInterval);
  if (size == settings_.size) return;
  // Frames read back from now on are of the new size; the picture on the
  // panel is drawn from the windows whatever it is.
  settings_.size = size;
  live_.reset();
  frames_ = 0;  // so that a frame of the new size comes even on a still screen
  schedule();
}

void Mirror::filter(std::set<xcb_window_t> excluded) {
  scene_.setExcluded(std::move(excluded));
  schedule();
}

void Mirror::schedule() {
  if (failed_ || next_.pending()) return;
  if (!scene_.changed() && frames_ != 0 && !goneSince_) return;
  const TimePoint now = display_.queue().now();
  TimePoint due = pacing_.due(now);
  if (goneSince_) due = *goneSince_ + OUTPUT_GRACE;
  next_ = display_.queue().postAfter(due - now, [this] { frame(); });
}

void Mirror::frame() {
  if (failed_) return;
  if (display_.broken()) return fail(CaptureFailure::ConnectionLost);
  if (goneSince_) {
    if (display_.queue().now() >= *goneSince_ + OUTPUT_GRACE) fail(CaptureFailure::OutputGone);
    return;
  }
  // The output may have moved: a frame waits until it is known where to, so
  // that none shows the old place after the move (outputChanged schedules it).
  if (screens_.reading()) return;
  inOutput(scene_.takeDamage(), pixels_, changed_);
  // Changes elsewhere on the screen (another output) make no frame here; the
  // first frame of a size comes all the same.
  if (changed_.empty() && frames_ != 0) return;
  if (frames_ == 0) changed_.assign(1, {0, 0, pixels_.width, pixels_.height});
  if (viewer_) viewer_->sceneChanged(changed_);
  ++frames_;
  pacing_.made(display_.queue().now());
  std::vector<WindowId> excluded;
  for (xcb_window_t id : scene_.excludedFound()) excluded.push_back(WindowId{id});
  if (!live_) live_ = std::make_shared<LiveFrame>(reader_, settings_.size);
  output_.didOutput({Sample::Type::Screen, true, 0, live_, std::move(excluded)});
  // Damage that came while this frame was made waits for the next.
  schedule();
}

void Mirror::outputChanged() {
  const auto pixels = screens_.pixelsOf(settings_.output);
  if (!pixels) {
    if (!goneSince_) goneSince_ = display_.queue().now();
    next_.cancel();
    schedule();
    return;
  }
  goneSince_.reset();
  if (*pixels == pixels_) {
    schedule();  // a frame held while the screens were read
    return;
  }
  pixels_ = *pixels;
  if (viewer_) viewer_->sceneStarted(scene_, pixels_);
  frames_ = 0;
  schedule();
}

void Mirror::fail(CaptureFailure failure) {
  failed_ = true;
  next_.cancel();
  delegate_.didStop(errorOf(failure));
}

Surface::Reading Mirror::readBack(PixelSize size) {
  xcb_connection_t* c = display_.get();
  const xcb_screen_t& screen = display_.connection().screen();
  if (size.width <= 0 || size.height <= 0 || size.width > 32767 || size.height > 32767) return {};
  std::optional<Scene::Still> still(scene_.holdStill());
  if (!still->safe()) return {};
  Surface::Reading reading{nullptr, std::vector<WindowId>{}};
  for (xcb_window_t id : scene_.excludedFound()) reading.excluded->push_back(WindowId{id});
  const std::uint32_t pixmap = xcb_generate_id(c);
  const auto made =
      xcb_create_pixmap_checked(c, screen.root_depth, pixmap, screen.root, static_cast<std::uint16_t>(size.width),
                                static_cast<std::uint16_t>(size.height));
  const OwnedXid<xcb_free_pixmap> owned(c, pixmap);
  if (checkRequest(c, made)) return {};
  const OwnedXid<xcb_render_free_picture> target(c, xcb_generate_id(c));
  xcb_render_create_picture(c, target.get(), pixmap, display_.extensions().formatOf(screen.root_visual), 0, nullptr);
  scene_.draw(target.get(), ScenePlacement::fitting(pixels_, size), {{0, 0, size.width, size.height}});
  // Drawn: the server may serve others while the pixels come back.
  still.reset();
  reading.image = readPixels(c, display_.extensions().shm ? ReadBack::SharedMemory : ReadBack::Request, pixmap,
                             screen.root_depth, {0, 0, size.width, size.height});
  return reading;
}

}  // namespace wrenmoor::x11
