#include "support/fade_sampling.h"

#include <chrono>
#include <thread>

namespace wrenmoor::e2e {

std::vector<Rgb> sampleFade(StageProcess& stage, const XConnection& x, xcb_rectangle_t pixel, Deadline deadline) {
  pixel.width = 1;
  pixel.height = 1;
  std::vector<Rgb> samples;
  while (!stage.stdoutDone() && Clock::now() < deadline) {
    samples.push_back(grabRoot(x, pixel).at(0, 0));
    // Ends once "gone" came and stdout closed; reading never waits here.
    while (stage.nextLine(Clock::now())) {
    }
    // Frames come every 16 ms: sampling faster would only take CPU from the program.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return samples;
}

}  // namespace wrenmoor::e2e
