#pragma once

#include "host/command_line.h"
#include "platform/platform.h"
#include "stage/stage.h"

namespace wrenmoor {

// Ends the process (status 0, no event) once a second after its parent is gone
// or is no longer its parent, and fails the stage with "display-changed" when
// the display goes away or its frame differs from the one at start-up.
void watchLifetime(Stage& stage, const Options& options, Platform& platform);

}  // namespace wrenmoor
