#include <algorithm>
#include <utility>

#include "base/thread_check.h"
#include "stage/stage.h"

namespace wrenmoor {
namespace {

constexpr Seconds OWN_WINDOW_WATCH{1.0};

}  // namespace

void Stage::refilter() {
  assertMainThread(platform_.queue);
  if (options_.fake || !playing() || leaving_ || !stream_ || !display_) return;
  // One reading of the windows at a time: a parent that sends commands faster
  // than the windows can be read gets one more reading after the one under
  // way, which sees every command before it, rather than one per command.
  if (refiltering_ != Refiltering::Idle) {
    refiltering_ = Refiltering::AskingThenAgain;
    return;
  }
  refiltering_ = Refiltering::Asking;
  const Stream* remembered = stream_.get();
  TaskQueue& queue = platform_.queue;
  // Service thread: only hands the answer over; the error is of no use here,
  // the next command or watch tick asks again.
  platform_.capture.shareableContent(
      [this, &queue, remembered](std::optional<ShareableContent> content, std::optional<CaptureError>) {
        queue.post([this, remembered, content = std::move(content)] {
          const bool again = std::exchange(refiltering_, Refiltering::Idle) == Refiltering::AskingThenAgain;
          if (content) contentForFilter(*content, remembered);
          if (again) refilter();
        });
      });
}

void Stage::contentForFilter(const ShareableContent& content, const Stream* asking) {
  if (ended() || leaving_ || stream_.get() != asking) return;
  const std::vector<CaptureWindow> list = wanted(content);
  std::set<WindowId> ids;
  for (const CaptureWindow& w : list) ids.insert(w.id);
  // A list without the panel would put the mirror into itself: keep the old filter.
  if (!ids.contains(panel_->number())) return;
  excludedNow_ = std::move(ids);
  const ContentFilter filter = filterFor(list);
  std::set<WindowId> named(filter.excluded.begin(), filter.excluded.end());
  if (named == filtered_) return;
  filtered_ = std::move(named);
  stream_->updateFilter(filter, [](std::optional<CaptureError>) {});
}

void Stage::watchOwn() {
  assertMainThread(platform_.queue);
  ownT_.cancel();
  ownT_ = platform_.queue.repeat(OWN_WINDOW_WATCH, OWN_WINDOW_WATCH, [this] {
    if (!playing() || leaving_) return;
    const std::set<WindowId> own = ownWindowsNow();
    if (!std::ranges::includes(excludedNow_, own)) refilter();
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
