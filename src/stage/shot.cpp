#include <string>

#include "base/thread_check.h"
#include "layers/renderer.h"
#include "stage/png.h"
#include "stage/stage.h"

namespace wrenmoor {

void Stage::shot(const std::string& path, const std::string& what) {
  assertMainThread(platform_.queue);
  if (path.empty()) return;

  if (what == "layers") {
    Event answer = layersAnswer(path);
    const ShotWriter::Ticket ticket = shots_.take(ShotWriter::Turn::asked, Event(answer).with("ok", false));
    // Only the values are taken here; the drawing, a server frame's read-back
    // (a round trip) among it, happens on the writer thread with the encoding.
    shots_.answerLater(
        ticket, [layers = LayerSnapshot::of(root_), size = PixelSize{static_cast<int>(W_), static_cast<int>(H_)}, path,
                 answer = std::move(answer)]() mutable {
          const CairoSurface image = renderLayersImage(layers, size);
          if (!image) return Event("shot").with("path", path).with("ok", false).with("why", "context");
          const bool ok = writePng(image.get(), path);
          return std::move(answer.with("ok", ok));
        });
    return;
  }

  if (what == "frame") {
    count(held_.take());
    Event answer("shot");
    answer.with("path", path);
    if (!last_) {
      answer.with("ok", false).with("why", "no-frame");
      shots_.answer(shots_.take(ShotWriter::Turn::asked, answer), answer);
      return;
    }
    // What left windows out of the frame written, not a filter asked for
    // since: the frame's own record, or, for a frame composed as it is read,
    // that composition's.
    const auto listed = [](const std::vector<WindowId>& ids) {
      std::vector<std::int64_t> raws;
      raws.reserve(ids.size());
      for (WindowId id : ids) raws.push_back(raw(id));
      return raws;
    };
    answer.with("frames", frames_).with("excluded", listed(lastExcluded_));
    const ShotWriter::Ticket ticket = shots_.take(ShotWriter::Turn::asked, Event(answer).with("ok", false));
    // Writer thread: reading a server frame back is a round trip.
    shots_.answerLater(ticket, [frame = last_, path, answer, listed]() mutable {
      const Surface::Reading reading = frame->read();
      if (reading.excluded) answer.with("excluded", listed(*reading.excluded));
      const bool ok = reading.image && writePng(reading.image.get(), path);
      return std::move(answer.with("ok", ok));
    });
    return;
  }

  if (!display_ || !platform_.capture.screenshotsAvailable()) {
    const Event answer = Event("shot").with("path", path).with("ok", false).with("why", "unavailable");
    shots_.answer(shots_.take(ShotWriter::Turn::asked, answer), answer);
    return;
  }
  // The whole display as it is, the panel and the cursor included.
  StreamConfiguration configuration;
  configuration.size = {static_cast<int>(W_ * scale_), static_cast<int>(H_ * scale_)};
  configuration.showsCursor = true;
  // Answered as the service completes it, so that it holds back no other
  // answer; should the end come first, as a screenshot that gave no image.
  const ShotWriter::Ticket ticket =
      shots_.take(ShotWriter::Turn::ready, Event("shot").with("path", path).with("ok", false).with("why", ""));
  ShotWriter& writer = shots_;
  // Service thread: touches no stage field, and leaves the encoding to the writer.
  platform_.capture.screenshot({*display_, {}}, configuration,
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
  const Rect frame = flippedY(picture_.frame(), H_);
  Event answer("shot");
  answer.with("path", path)
      .with("picture", std::vector<double>{frame.x, frame.y, frame.width, frame.height})
      .with("night", static_cast<double>(night_.opacity()))
      .with("pointer", !ptr_.hidden());
  return answer;
}

}  // namespace wrenmoor
