/*
 * Wires the simulated services together: process and windows share one queue.
 */
#include "platform/sim/sim_platform.h"

namespace wrenmoor {

SimPlatform::SimPlatform()
    : process_(queue_),
      windows_(queue_),
      platform_{.queue = queue_, .process = process_, .windows = windows_, .capture = capture_} {}

}  // namespace wrenmoor
