#pragma once

#include <memory>

#include "host/command_line.h"
#include "host/event_writer.h"
#include "host/line_cutter.h"
#include "platform/platform.h"
#include "stage/stage.h"

namespace wrenmoor {

// The start-up steps after the command line was read: finds the screen of the
// display, builds the stage (which says "ready") and installs the lifetime
// watches. Returns null after it has answered "no-screen" and ended the
// process through `platform.process`.
std::unique_ptr<Stage> startUp(const Options& options, Platform& platform, EventWriter& out);

// Main thread. The cutter for the parent's bytes: each whole line is decoded
// and, when it is a command, handled by `stage` before the next line is cut.
LineCutter commandCutter(Stage& stage);

}  // namespace wrenmoor
