/*
 * Keeps the last known state of the desktop current and routes the companion's notices. A change
 * notice updates or rereads one part of the state, and publish() then sends a copy of the whole to
 * the main thread. Frame notices take a shorter way, straight to the callback set by onFrames() on
 * the bus thread. A loss is told both ways, once.
 */
#include "platform/companion/companion_link.h"

#include <utility>

#include "base/diagnostics.h"

namespace wrenmoor::companion {

CompanionLink::CompanionLink(dbus::BusThread& bus, std::unique_ptr<Companion> companion, TaskQueue& mainQueue)
    : bus_(bus), companion_(std::move(companion)), mainQueue_(mainQueue) {
  companion_->listen({
      .frame =
          [this] {
            if (frame_) frame_();
          },
      .windowsChanged = [this] { readWindows(); },
      .monitorsChanged = [this] { readMonitors(); },
      .animationsChanged =
          [this](bool animations) {
            known_.animations = animations;
            publish();
          },
      .stageEnded =
          [this](const std::string& why) {
            // Set before anything else, so that refusals of stage requests from here on can be
            // recognised as a consequence of the ending.
            stageEnded_ = true;
            // A monitor that went is told by the monitors, read here: the
            // companion tells the owner of a stage it ended of no change
            // after. Anything else ends the stage.
            if (why == "monitor-gone")
              readMonitors();
            else
              goneAway();
          },
      .lost = [this] { goneAway(); },
  });
}

// The three requests run one after another, and the first refusal ends the chain. Parts stored
// before it stay in `known_`, and nothing is published to the listeners.
void CompanionLink::read(const std::function<void(Answer<Known>)>& done) {
  companion_->hello([this, done](Answer<Hello> hello) {
    if (auto* refused = std::get_if<Refusal>(&hello)) return done(*refused);
    known_.animations = std::get<Hello>(hello).animations;
    companion_->monitors([this, done](Answer<std::vector<Monitor>> monitors) {
      if (auto* refused = std::get_if<Refusal>(&monitors)) return done(*refused);
      known_.monitors = std::move(std::get<std::vector<Monitor>>(monitors));
      companion_->windows([this, done](Answer<std::vector<Window>> windows) {
        if (auto* refused = std::get_if<Refusal>(&windows)) return done(*refused);
        known_.windows = std::move(std::get<std::vector<Window>>(windows));
        done(known_);
      });
    });
  });
}

void CompanionLink::follow(Listeners listeners) { listeners_ = std::move(listeners); }

void CompanionLink::onFrames(std::function<void()> frame, std::function<void()> lost) {
  frame_ = std::move(frame);
  framesLost_ = std::move(lost);
}

void CompanionLink::readMonitors() {
  companion_->monitors([this](Answer<std::vector<Monitor>> monitors) {
    if (auto* read = std::get_if<std::vector<Monitor>>(&monitors)) {
      known_.monitors = std::move(*read);
      publish();
    }
  });
}

void CompanionLink::readWindows() {
  // One reading at a time, and one more after it for whatever changed meanwhile:
  // a window sliding across the screen tells of a change at every step.
  if (readingWindows_) {
    // Five changes during one reading lead to one further reading, not five.
    windowsStale_ = true;
    return;
  }
  readingWindows_ = true;
  companion_->windows([this](Answer<std::vector<Window>> windows) {
    // Cleared before the follow-up below, which would otherwise only mark itself stale and never
    // start.
    readingWindows_ = false;
    if (auto* read = std::get_if<std::vector<Window>>(&windows)) {
      known_.windows = std::move(*read);
      publish();
    }
    if (std::exchange(windowsStale_, false)) readWindows();
  });
}

void CompanionLink::publish() {
  if (!listeners_.known) return;
  // State and callback are copied, because the bus thread may change both before the main thread
  // runs this.
  mainQueue_.post([known = known_, told = listeners_.known] { told(known); });
}

void CompanionLink::goneAway() {
  stageEnded_ = true;
  if (std::exchange(lost_, true)) return;
  if (framesLost_) framesLost_();
  if (listeners_.lost) mainQueue_.post(listeners_.lost);
}

}  // namespace wrenmoor::companion
