/*
 * Keeps the open transactions as a stack of settings: opening one pushes a copy of the innermost
 * settings, and its setters change the top entry.
 */
#include "layers/layer_tree.h"

#include "base/thread_check.h"

namespace wrenmoor {

LayerTree::LayerTree(const Clock& clock) : clock_(clock), root_(std::make_unique<Layer>(*this)) {}

TransactionSettings LayerTree::current() const { return open_.empty() ? TransactionSettings{} : open_.back(); }

LayerTree::Transaction::Transaction(LayerTree& tree) : tree_(tree) {
  assertOnThread(tree_.thread_);
  tree_.open_.push_back(tree_.current());
}

// Pops whatever is on top, so transactions must be destroyed in reverse order of opening.
LayerTree::Transaction::~Transaction() { tree_.open_.pop_back(); }

void LayerTree::Transaction::setDisableActions(bool disable) { tree_.open_.back().disableActions = disable; }

void LayerTree::Transaction::setAnimationDuration(Seconds duration) { tree_.open_.back().duration = duration; }

void LayerTree::Transaction::setTimingCurve(TimingCurve curve) { tree_.open_.back().curve = curve; }

}  // namespace wrenmoor
