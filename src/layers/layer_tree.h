#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/task_queue.h"
#include "layers/layer.h"

namespace wrenmoor {

// How a change of an animatable value is carried out.
struct TransactionSettings {
  bool disableActions = false;
  Seconds duration{0.25};
  TimingCurve curve = TimingCurve::linear();
};

// Owns the root layer and the open transactions. Main thread only: the thread
// that made it, which thread-checked builds hold every change to.
class LayerTree {
 public:
  // A group of changes. Changes made while it is open animate as its settings
  // say at the moment of the change; it closes (commits) when destroyed.
  class Transaction {
   public:
    explicit Transaction(LayerTree& tree);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void setDisableActions(bool disable);
    void setAnimationDuration(Seconds duration);
    void setTimingCurve(TimingCurve curve);

   private:
    LayerTree& tree_;
  };

  explicit LayerTree(const Clock& clock);
  const Clock& clock() const { return clock_; }
  std::thread::id thread() const { return thread_; }
  Layer& root() { return *root_; }
  const Layer& root() const { return *root_; }

  // The settings for a change made now: the innermost open transaction's, or the
  // defaults (animate over 0.25 s, linear) when none is open. A transaction
  // opened inside another starts from the outer one's settings.
  TransactionSettings current() const;

  // `onChange` runs (on the main thread) after every change of a model value,
  // so that whoever shows the tree can schedule a repaint.
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
  // `onContentsChange` runs (on the main thread) when only parts of one layer's
  // contents changed, with those parts in the contents' pixels, so that only
  // they need drawing again. Without it, such a change is any change.
  void setOnContentsChange(std::function<void(const Layer&, const std::vector<Rect>&)> onContentsChange) {
    onContentsChange_ = std::move(onContentsChange);
  }
  // Called by the layers after each change.
  void changed() {
    if (onChange_) onChange_();
  }
  // Called by a layer whose new contents differ from the old only in `parts`.
  void contentsChanged(const Layer& layer, const std::vector<Rect>& parts) {
    if (onContentsChange_)
      onContentsChange_(layer, parts);
    else
      changed();
  }

 private:
  const Clock& clock_;
  const std::thread::id thread_ = std::this_thread::get_id();
  std::unique_ptr<Layer> root_;
  std::vector<TransactionSettings> open_;
  std::function<void()> onChange_;
  std::function<void(const Layer&, const std::vector<Rect>&)> onContentsChange_;
};

}  // namespace wrenmoor
