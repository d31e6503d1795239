#include <algorithm>
#include <string>

#include "base/thread_check.h"
#include "stage/stage.h"
#include "stage/tunables.h"

namespace wrenmoor {

void Stage::start() {
  assertMainThread(platform_.queue);
  phase_ = Phase::Starting;
  if (options_.fake) {
    fakeStart();
    return;
  }
  TaskQueue& queue = platform_.queue;
  // Service thread: only hands the answer over.
  platform_.capture.shareableContent(
      [this, &queue](std::optional<ShareableContent> content, std::optional<CaptureError> error) {
        queue.post([this, content = std::move(content), error] { contentArrived(content, error); });
      });
}

std::vector<CaptureWindow> Stage::wanted(const ShareableContent& content) const {
  const WindowId mine = panel_->number();
  const pid_t me = platform_.process.pid();
  std::vector<CaptureWindow> list;
  for (const CaptureWindow& w : content.windows) {
    const bool ownOrParent = w.owner && (*w.owner == options_.parentPID || *w.owner == me);
    if (w.id == mine || explicit_.contains(w.id) || (ownOrParent && w.layer >= stageLevel_)) list.push_back(w);
  }
  return list;
}

ContentFilter Stage::filterFor(const std::vector<CaptureWindow>& list) const {
  ContentFilter filter{*display_, {}};
  for (const CaptureWindow& w : list) filter.excluded.push_back(w.id);
  // A named window may not exist yet, or may be listed under its frame's id
  // for a moment while a window manager takes it in: the capture resolves
  // each id to what holds it whenever it reads the windows.
  for (WindowId id : explicit_)
    if (std::ranges::none_of(list, [id](const CaptureWindow& w) { return w.id == id; })) filter.excluded.push_back(id);
  return filter;
}

void Stage::contentArrived(const std::optional<ShareableContent>& content, std::optional<CaptureError> error) {
  if (ended() || leaving_) return;
  if (!content) {
    fail("content:" + std::to_string(error ? error->code : 0));
    return;
  }
  const auto found =
      std::ranges::find_if(content->displays, [this](const CaptureDisplay& d) { return d.id == options_.displayID; });
  if (found == content->displays.end()) {
    fail("no-display");
    return;
  }
  display_ = *found;

  const std::vector<CaptureWindow> list = wanted(*content);
  const WindowId mine = panel_->number();
  // The mirror must never show itself: without the panel in the list, no capture.
  if (std::ranges::none_of(list, [mine](const CaptureWindow& w) { return w.id == mine; })) {
    fail("own-window-unlisted");
    return;
  }
  excludedNow_.clear();
  for (const CaptureWindow& w : list) excludedNow_.insert(w.id);
  const ContentFilter filter = filterFor(list);
  filtered_ = {filter.excluded.begin(), filter.excluded.end()};

  auto created = platform_.capture.createStream(filter, config(), *this);
  if (!created || created->addOutput(*this)) {
    fail("output");
    return;
  }
  stream_ = std::move(created);
  TaskQueue& queue = platform_.queue;
  // Service thread: only hands a refusal over.
  stream_->start([this, &queue](std::optional<CaptureError> refused) {
    if (refused) queue.post([this, code = refused->code] { fail("start:" + std::to_string(code)); });
  });
  firstT_ = queue.postAfter(FIRST_FRAME_S, [this] {
    if (!playing()) fail("no-frame");
  });
}

}  // namespace wrenmoor
