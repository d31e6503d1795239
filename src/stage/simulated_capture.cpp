#include "stage/simulated_picture.h"
#include "stage/stage.h"

namespace wrenmoor {
namespace {

// As long as a capture stream takes to deliver its first frame, roughly.
constexpr Seconds FAKE_DELIVERY{0.05};

}  // namespace

void Stage::fakeStart() {
  SurfaceRef image = drawSimulatedPicture(static_cast<int>(W), static_cast<int>(H));
  if (!image) {
    fail("fake");
    return;
  }
  cfgSize = pixelSize();
  excludedNow = {panel->number()};
  platform_.queue.postAfter(FAKE_DELIVERY, [this, image = std::move(image)] {
    if (ended || leaving) return;
    ++frames;
    {
      LayerTree::Transaction swap(layers);
      swap.setDisableActions(true);
      picture.setContents(image);
    }
    first();
  });
}

}  // namespace wrenmoor
