#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/task_queue.h"
#include "platform/companion/companion.h"
#include "platform/dbus/bus_thread.h"

namespace wrenmoor::companion {

// What the companion knows of the desktop, as last read.
struct Known {
  std::vector<Monitor> monitors;
  std::vector<Window> windows;  // front to back
  bool animations = true;
};

// The bus thread's side of a companion: the one Companion, what it last told
// of the monitors, windows and animations (read again when it says they
// changed), and where its frames go. Bus thread only, but where it says
// otherwise.
class CompanionLink {
 public:
  // Who hears of changes, on the main thread through `mainQueue`: `known`
  // after every reading, `lost` once when the companion is gone.
  struct Listeners {
    std::function<void(const Known&)> known;
    std::function<void()> lost;
  };

  CompanionLink(dbus::BusThread& bus, std::unique_ptr<Companion> companion, TaskQueue& mainQueue);

  Companion& companion() { return *companion_; }
  dbus::BusThread& bus() { return bus_; }
  const Known& known() const { return known_; }
  bool lost() const { return lost_; }
  // The companion ended the stage (its monitor went) or went away with it:
  // requests about the stage are refused from now on, and that says nothing new.
  bool stageEnded() const { return stageEnded_; }

  // Reads what the companion knows (hello, monitors, windows), then calls
  // `done` with it, or with why it could not.
  void read(const std::function<void(Answer<Known>)>& done);
  // From now on: changes go to `listeners`, on the main thread.
  void follow(Listeners listeners);
  // Frames go to `frame` until it is replaced or cleared; `lost` hears when
  // the companion goes away.
  void onFrames(std::function<void()> frame, std::function<void()> lost);

 private:
  void readMonitors();
  void readWindows();
  void publish();
  void goneAway();

  dbus::BusThread& bus_;
  std::unique_ptr<Companion> companion_;
  TaskQueue& mainQueue_;
  Known known_;
  Listeners listeners_;
  std::function<void()> frame_;
  std::function<void()> framesLost_;
  bool lost_ = false;
  bool stageEnded_ = false;
  bool readingWindows_ = false;  // a reading is under way
  bool windowsStale_ = false;    // and another is wanted after it
};

}  // namespace wrenmoor::companion
