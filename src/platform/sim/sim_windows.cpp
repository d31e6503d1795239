#include "platform/sim/sim_windows.h"

namespace wrenmoor {
namespace {

class SimPanel final : public Panel {
 public:
  explicit SimPanel(std::shared_ptr<SimPanelState> state) : state_(std::move(state)) {}
  ~SimPanel() override { state_->destroyed = true; }
  SimPanel(const SimPanel&) = delete;
  SimPanel& operator=(const SimPanel&) = delete;

  WindowId number() const override { return state_->number; }
  void orderFront() override {
    ++state_->orderFrontCalls;
    state_->shown = true;
  }
  void orderOut() override {
    ++state_->orderOutCalls;
    state_->shown = false;
  }
  void setIgnoresMouseEvents(bool ignores) override { state_->ignoresMouseEvents = ignores; }
  // Only the address is kept: the record does not own the layer and may outlast it.
  void host(const Layer& root) override { state_->hosted = &root; }

 private:
  std::shared_ptr<SimPanelState> state_;
};

}  // namespace

SimWindows::SimWindows(TaskQueue& queue) : queue_(queue) {}

std::vector<ScreenInfo> SimWindows::screens() { return screens_; }

std::unique_ptr<Panel> SimWindows::createPanel(const PanelSettings& settings) {
  if (panelsFail_) return nullptr;
  auto state = std::make_shared<SimPanelState>();
  // The number does not step on by itself, so panels share it until setNextPanelNumber() changes
  // it.
  state->number = nextPanelNumber_;
  state->settings = settings;
  state->ignoresMouseEvents = settings.ignoresMouseEvents;
  panels_.push_back(state);
  return std::make_unique<SimPanel>(std::move(state));
}

std::vector<WindowInfo> SimWindows::onScreenWindows() { return windows_; }

WindowLevel SimWindows::stageLevel() const { return STAGE_LEVEL; }

bool SimWindows::reduceMotion() { return reduceMotion_; }

void SimWindows::onScreensChanged(std::function<void()> changed) { screenWatchers_.push_back(std::move(changed)); }

void SimWindows::setScreens(std::vector<ScreenInfo> screens) { screens_ = std::move(screens); }

void SimWindows::changeScreens(std::vector<ScreenInfo> screens) {
  screens_ = std::move(screens);
  // The new list is already in place, so a watcher that calls screens() sees it. Two changes
  // before the queue runs call each watcher twice, both times with the second list.
  for (const auto& changed : screenWatchers_) queue_.post(changed);
}

void SimWindows::setOnScreenWindows(std::vector<WindowInfo> windows) { windows_ = std::move(windows); }

void SimWindows::setReduceMotion(bool reduce) { reduceMotion_ = reduce; }

void SimWindows::setNextPanelNumber(WindowId number) { nextPanelNumber_ = number; }

void SimWindows::setPanelsFail(bool fail) { panelsFail_ = fail; }

const SimPanelState* SimWindows::panel() const { return panels_.empty() ? nullptr : panels_.back().get(); }

// Includes destroyed panels, as records are never removed.
std::size_t SimWindows::panelsMade() const { return panels_.size(); }

}  // namespace wrenmoor
