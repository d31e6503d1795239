#include <memory>
#include <string>

#include "platform/renderer.h"
#include "platform/thread_check.h"
#include "stage/png.h"
#include "stage/stage.h"

namespace wrenmoor {
namespace {

// `image` at `size`: itself when it has that size, else scaled to it (a stream
// reconfigured between a read-back and the drawing that uses it).
CairoSurface fitted(CairoSurface image, PixelSize size) {
  if (!image || (cairo_image_surface_get_width(image.get()) == size.width &&
                 cairo_image_surface_get_height(image.get()) == size.height))
    return image;
  CairoSurface scaled(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height));
  if (cairo_surface_status(scaled.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  const CairoContext cr(cairo_create(scaled.get()));
  cairo_scale(cr.get(), static_cast<double>(size.width) / cairo_image_surface_get_width(image.get()),
              static_cast<double>(size.height) / cairo_image_surface_get_height(image.get()));
  cairo_set_source_surface(cr.get(), image.get(), 0, 0);
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr.get());
  return scaled;
}

}  // namespace

void Stage::shot(const std::string& path, const std::string& what) {
  assertMainThread(platform_.queue);
  if (path.empty()) return;

  if (what == "layers") {
    const ShotWriter::Ticket ticket =
        shots_.take(ShotWriter::Turn::asked, std::move(layersAnswer(path).with("ok", false)));
    const SurfaceRef& contents = picture.contents();
    if (!contents || contents->get()) {
      layersShot(ticket, path, nullptr);
      return;
    }
    // A frame that lives on the X server is read back on the writer thread (a
    // round trip) and drawn here once its pixels have come.
    shots_.run([this, ticket, path, frame = contents] {
      auto pixels = std::make_shared<CairoSurface>(frame->readImage());
      platform_.queue.post([this, ticket, path, pixels] { layersShot(ticket, path, std::move(*pixels)); });
    });
    return;
  }

  if (what == "frame") {
    Event answer("shot");
    answer.with("path", path);
    if (!last) {
      answer.with("ok", false).with("why", "no-frame");
      shots_.answer(shots_.take(ShotWriter::Turn::asked, answer), answer);
      return;
    }
    // What left windows out of the frame written, not a filter asked for since.
    std::vector<std::int64_t> excluded;
    for (WindowId id : lastExcluded) excluded.push_back(raw(id));
    answer.with("frames", frames).with("excluded", std::move(excluded));
    const ShotWriter::Ticket ticket = shots_.take(ShotWriter::Turn::asked, Event(answer).with("ok", false));
    // Writer thread: reading a server frame back is a round trip.
    shots_.answerLater(ticket, [frame = last, path, answer]() mutable {
      const CairoSurface image = frame->readImage();
      const bool ok = image && writePng(image.get(), path);
      return std::move(answer.with("ok", ok));
    });
    return;
  }

  if (!display || !platform_.capture.screenshotsAvailable()) {
    const Event answer = Event("shot").with("path", path).with("ok", false).with("why", "unavailable");
    shots_.answer(shots_.take(ShotWriter::Turn::asked, answer), answer);
    return;
  }
  // The whole display as it is, the panel and the cursor included.
  StreamConfiguration configuration;
  configuration.size = {static_cast<int>(W * scale), static_cast<int>(H * scale)};
  configuration.showsCursor = true;
  // Answered as the service completes it, so that it holds back no other
  // answer; should the end come first, as a screenshot that gave no image.
  const ShotWriter::Ticket ticket =
      shots_.take(ShotWriter::Turn::ready, Event("shot").with("path", path).with("ok", false).with("why", ""));
  ShotWriter& writer = shots_;
  // Service thread: touches no stage field, and leaves the encoding to the writer.
  platform_.capture.screenshot({*display, {}}, configuration,
                               [&writer, ticket, path](SurfaceRef image, std::optional<CaptureError> error) {
                                 writer.answerLater(ticket, [path, image = std::move(image), error] {
                                   const CairoSurface pixels = image ? image->readImage() : nullptr;
                                   const bool ok = pixels && writePng(pixels.get(), path);
                                   return Event("shot")
                                       .with("path", path)
                                       .with("ok", ok)
                                       .with("why", error ? std::to_string(error->code) : std::string());
                                 });
                               });
}

Event Stage::layersAnswer(const std::string& path) const {
  // The model values: where the layers are going, not where an animation has them now.
  const Rect frame = picture.frame();
  Event answer("shot");
  answer.with("path", path)
      .with("picture", std::vector<double>{frame.minX(), H - frame.maxY(), frame.width, frame.height})
      .with("night", static_cast<double>(night.opacity()))
      .with("pointer", !ptr.hidden());
  return answer;
}

void Stage::layersShot(ShotWriter::Ticket ticket, const std::string& path, CairoSurface framePixels) {
  assertMainThread(platform_.queue);
  // A server frame is drawn from its read-back pixels, never read back here:
  // the frame shown now if it is still that one, a newer one in its stead.
  std::shared_ptr<cairo_surface_t> pixels;
  if (const SurfaceRef& contents = picture.contents(); contents && framePixels)
    pixels.reset(fitted(std::move(framePixels), {contents->width(), contents->height()}).release(),
                 cairo_surface_destroy);
  const ContentsSource source = [pixels](const Surface& contents) -> cairo_surface_t* {
    return contents.get() ? nullptr : pixels.get();
  };
  auto image =
      std::make_shared<CairoSurface>(renderLayersImage(root, {static_cast<int>(W), static_cast<int>(H)}, source));
  if (!*image) {
    shots_.answer(ticket, Event("shot").with("path", path).with("ok", false).with("why", "context"));
    return;
  }
  shots_.answerLater(ticket, [image, path, answer = layersAnswer(path)]() mutable {
    const bool ok = writePng(image->get(), path);
    return std::move(answer.with("ok", ok));
  });
}

}  // namespace wrenmoor
