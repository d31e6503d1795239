#include <string>

#include "platform/renderer.h"
#include "platform/thread_check.h"
#include "stage/png.h"
#include "stage/stage.h"

namespace wrenmoor {

void Stage::shot(const std::string& path, const std::string& what) {
  assertMainThread(platform_.queue);
  if (path.empty()) return;
  Event answer("shot");
  answer.with("path", path);

  if (what == "layers") {
    const CairoSurface image = renderLayersImage(root, {static_cast<int>(W), static_cast<int>(H)});
    if (!image) {
      out_.say(answer.with("ok", false).with("why", "context"));
      return;
    }
    const bool ok = writePng(image.get(), path);
    // The model values: where the layers are going, not where an animation has them now.
    const Rect frame = picture.frame();
    out_.say(answer.with("ok", ok)
                 .with("picture", std::vector<double>{frame.minX(), H - frame.maxY(), frame.width, frame.height})
                 .with("night", static_cast<double>(night.opacity()))
                 .with("pointer", !ptr.hidden()));
    return;
  }

  if (what == "frame") {
    if (!last) {
      out_.say(answer.with("ok", false).with("why", "no-frame"));
      return;
    }
    const CairoSurface image = last->readImage();
    const bool ok = image && writePng(image.get(), path);
    std::vector<std::int64_t> excluded;
    for (WindowId id : excludedNow) excluded.push_back(raw(id));
    out_.say(answer.with("ok", ok).with("frames", frames).with("excluded", std::move(excluded)));
    return;
  }

  if (!display || !platform_.capture.screenshotsAvailable()) {
    out_.say(answer.with("ok", false).with("why", "unavailable"));
    return;
  }
  // The whole display as it is, the panel and the cursor included.
  StreamConfiguration configuration;
  configuration.size = {static_cast<int>(W * scale), static_cast<int>(H * scale)};
  configuration.showsCursor = true;
  EventWriter& out = out_;
  // Service thread: touches no stage field; the writer is safe from any thread.
  platform_.capture.screenshot({*display, {}}, configuration,
                               [&out, path](SurfaceRef image, std::optional<CaptureError> error) {
                                 const CairoSurface pixels = image ? image->readImage() : nullptr;
                                 const bool ok = pixels && writePng(pixels.get(), path);
                                 out.say(Event("shot")
                                             .with("path", path)
                                             .with("ok", ok)
                                             .with("why", error ? std::to_string(error->code) : std::string()));
                               });
}

}  // namespace wrenmoor
