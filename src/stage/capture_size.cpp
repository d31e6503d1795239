#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/thread_check.h"
#include "stage/stage.h"

namespace wrenmoor {
namespace {

// `scaled` rounded (halves away from zero), held between 2 and `most`, made even.
double evenPixels(double scaled, double most) {
  // Clamped before the conversion, so a huge rectangle cannot overflow it.
  const double held = std::min(std::max(std::round(scaled), 2.0), most);
  return static_cast<double>(static_cast<std::int64_t>(held) & ~std::int64_t{1});
}

}  // namespace

Size Stage::pixelSize() const {
  const Rect r = pic_.value_or(Rect{0, 0, W_, H_}).standardized();
  const double maxW = std::trunc(W_ * scale_);
  const double maxH = std::trunc(H_ * scale_);
  return {evenPixels(r.width * scale_, maxW), evenPixels(r.height * scale_, maxH)};
}

StreamConfiguration Stage::config() {
  const Size size = pixelSize();
  StreamConfiguration configuration;
  configuration.size = {static_cast<int>(size.width), static_cast<int>(size.height)};
  configuration.minimumFrameInterval = Seconds{1.0 / 60};
  configuration.queueDepth = 5;
  configuration.showsCursor = false;
  configuration.scalesToFit = true;
  cfgSize_ = size;
  return configuration;
}

void Stage::reconfigure() {
  assertMainThread(platform_.queue);
  if (!stream_) return;
  if (pixelSize() == cfgSize_) return;
  stream_->updateConfiguration(config(), [](std::optional<CaptureError>) {});
}

}  // namespace wrenmoor
