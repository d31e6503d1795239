/*
 * Brings up the platform on top of the companion and answers listings of displays and windows.
 * start() makes the loop, then the link on the bus thread, then checks the greeting and the first
 * reading before it builds the services; a failure on the way returns Unavailable with the reason.
 * Calls that need an answer block on a promise filled by the bus thread, so they must not be made
 * from that thread.
 */
#include "platform/companion/companion_platform.h"

#include <cstdlib>
#include <future>
#include <string>

#include "platform/companion/monitors.h"

#ifndef WRENMOOR_VERSION
#error "WRENMOOR_VERSION must name the program's version"
#endif

namespace wrenmoor::companion {
namespace {

constexpr std::uint32_t PROTOCOL = 1;

}  // namespace

Started CompanionPlatform::start(std::unique_ptr<dbus::BusThread> bus,
                                 const std::function<std::unique_ptr<Companion>(dbus::BusThread&)>& make, bool hidden,
                                 std::function<void()> beforeExit) {
  std::unique_ptr<CompanionPlatform> platform(new CompanionPlatform());
  platform->process_.setBeforeExit(std::move(beforeExit));
  platform->loop_ = EventLoop::create();
  if (!platform->loop_) return Unavailable{"the main loop cannot be made"};
  platform->bus_ = std::move(bus);
  CompanionPlatform* p = platform.get();
  const bool made = p->bus_->call([p, &make] {
    auto companion = make(*p->bus_);
    if (!companion) return false;
    p->link_ = std::make_unique<CompanionLink>(*p->bus_, std::move(companion), *p->loop_);
    return true;
  });
  if (!made) return Unavailable{"the compositor's companion cannot be reached on the bus"};
  std::promise<Answer<Known>> read;
  std::promise<Answer<Hello>> hello;
  p->bus_->post([p, &read, &hello] {
    p->link_->companion().hello([p, &read, &hello](const Answer<Hello>& answer) {
      hello.set_value(answer);
      // The reading is started even when the greeting was refused, because start() waits for both
      // promises and would otherwise hang on the second. That wait is also what keeps the captured
      // references to its locals valid.
      p->link_->read([&read](Answer<Known> known) { read.set_value(std::move(known)); });
    });
  });
  const Answer<Hello> greeted = hello.get_future().get();
  const Answer<Known> known = read.get_future().get();
  if (const auto* refused = std::get_if<Refusal>(&greeted)) {
    return Unavailable{"the compositor's companion does not answer: " + refused->name + " " + refused->message};
  }
  const Hello& h = std::get<Hello>(greeted);
  // Both must match exactly: protocol 1 with another version string is still turned away.
  if (h.protocol != PROTOCOL || h.version != WRENMOOR_VERSION) {
    return Unavailable{"the compositor's companion is version " + h.version + " (protocol " +
                       std::to_string(h.protocol) + "), the program " + WRENMOOR_VERSION + " (protocol " +
                       std::to_string(PROTOCOL) + "): install both from one build"};
  }
  if (const auto* refused = std::get_if<Refusal>(&known)) {
    return Unavailable{"the compositor's companion cannot list the monitors and windows: " + refused->name + " " +
                       refused->message};
  }
  // The order matters: the windows are built from `known_`, and the platform refers to the windows
  // and the capture emplaced before it.
  p->known_ = std::get<Known>(known);
  p->windows_.emplace(*p->loop_, *p->link_, p->known_, hidden);
  p->capture_.emplace(*p->link_);
  p->platform_.emplace(Platform{*p->loop_, p->process_, *p->windows_, *p->capture_});
  return platform;
}

CompanionPlatform::~CompanionPlatform() {
  // What lives on the bus thread goes there, before the thread stops.
  if (bus_ && link_) {
    bus_->call([this] {
      link_.reset();
      return 0;
    });
  }
}

std::vector<DisplayListing> CompanionPlatform::displays() {
  std::vector<DisplayListing> listed;
  for (const Monitor& m : known_.monitors) {
    const ScreenInfo screen = screenOf(m);
    listed.push_back({screen.display, m.connector, screen.frame, m.scale});
  }
  return listed;
}

std::optional<std::vector<WindowListing>> CompanionPlatform::windows() {
  std::promise<Answer<Known>> read;
  bus_->post([this, &read] { link_->read([&read](Answer<Known> known) { read.set_value(std::move(known)); }); });
  const Answer<Known> answer = read.get_future().get();
  const auto* known = std::get_if<Known>(&answer);
  if (known == nullptr) return std::nullopt;
  std::vector<WindowListing> listed;
  for (const Window& w : known->windows) {
    if (!w.onScreen) continue;
    // In the points of the monitor that holds the window's middle.
    StageUnits units;
    // The right and bottom edges are exclusive, so neighbouring monitors do not both claim a
    // window. With areas from 0 to 1920 and 1920 to 3840, a window at x 1800 and 240 wide has its
    // middle at 1920 and belongs to the second. If no monitor holds the middle, the default units
    // stay.
    const Point middle{w.frame.x + w.frame.width / 2, w.frame.y + w.frame.height / 2};
    for (const Monitor& m : known->monitors) {
      const Rect& a = m.area;
      if (middle.x >= a.x && middle.y >= a.y && middle.x < a.x + a.width && middle.y < a.y + a.height)
        units = unitsOf(m);
    }
    // Clears the origin so that the monitor's own position does not enter the conversion of the
    // frame.
    units.origin = {};
    listed.push_back({WindowId{w.number}, w.pid, w.title, w.app, units.toPoints(w.frame), w.above});
  }
  return listed;
}

void CompanionPlatform::run() {
  loop_->run();
  std::abort();  // the main loop is never stopped: the process ends by exit
}

}  // namespace wrenmoor::companion
