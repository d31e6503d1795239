#include "stage/simulated_picture.h"
#include "stage/stage.h"

namespace wrenmoor {
namespace {

// As long as a capture stream takes to deliver its first frame, roughly.
constexpr Seconds FAKE_DELIVERY{0.05};

}  // namespace

void Stage::fakeStart() {
  SurfaceRef image = drawSimulatedPicture(static_cast<int>(W_), static_cast<int>(H_));
  if (!image) {
    fail("fake");
    return;
  }
  cfgSize_ = pixelSize();
  excludedNow_ = {panel_->number()};
  platform_.queue.postAfter(FAKE_DELIVERY, [this, image = std::move(image)] {
    if (ended() || leaving_) return;
    count({1, std::nullopt});
    {
      LayerTree::Transaction swap(layers_);
      swap.setDisableActions(true);
      picture_.setContents(image);
    }
    first();
  });
}

}  // namespace wrenmoor
