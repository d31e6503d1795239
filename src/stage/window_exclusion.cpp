#include <algorithm>

#include "platform/thread_check.h"
#include "stage/stage.h"

namespace wrenmoor {
namespace {

constexpr Seconds OWN_WINDOW_WATCH{1.0};

}  // namespace

void Stage::refilter() {
  assertMainThread(platform_.queue);
  if (options_.fake || !playing || leaving || !stream || !display) return;
  const Stream* remembered = stream.get();
  const CaptureDisplay shown = *display;
  MainQueue& queue = platform_.queue;
  // Service thread: only hands the answer over; the error is of no use here,
  // the next command or watch tick asks again.
  platform_.capture.shareableContent(
      [this, &queue, remembered, shown](std::optional<ShareableContent> content, std::optional<CaptureError>) {
        if (!content) return;
        queue.post([this, remembered, shown, content = std::move(content)] {
          if (ended || leaving || stream.get() != remembered) return;
          const std::vector<CaptureWindow> list = wanted(*content);
          std::set<WindowId> ids;
          ContentFilter filter{shown, {}};
          for (const CaptureWindow& w : list) {
            ids.insert(w.id);
            filter.excluded.push_back(w.id);
          }
          // A list without the panel would put the mirror into itself: keep the old filter.
          if (ids == excludedNow || !ids.contains(panel->number())) return;
          excludedNow = std::move(ids);
          stream->updateFilter(filter, [](std::optional<CaptureError>) {});
        });
      });
}

void Stage::reconfigure() {
  assertMainThread(platform_.queue);
  if (!stream) return;
  if (pixelSize() == cfgSize) return;
  stream->updateConfiguration(config(), [](std::optional<CaptureError>) {});
}

void Stage::watchOwn() {
  assertMainThread(platform_.queue);
  ownT.cancel();
  ownT = platform_.queue.repeat(OWN_WINDOW_WATCH, OWN_WINDOW_WATCH, [this] {
    if (!playing || leaving) return;
    const std::set<WindowId> own = ownWindowsNow();
    if (!std::ranges::includes(excludedNow, own)) refilter();
  });
}

std::set<WindowId> Stage::ownWindowsNow() const {
  const pid_t me = platform_.process.pid();
  std::set<WindowId> own;
  for (const WindowInfo& w : platform_.windows.onScreenWindows()) {
    if (w.owner && (*w.owner == options_.parentPID || *w.owner == me) && w.level >= stageLevel_) own.insert(w.number);
  }
  return own;
}

}  // namespace wrenmoor
