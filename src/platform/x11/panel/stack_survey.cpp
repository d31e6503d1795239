#include "platform/x11/panel/stack_survey.h"

#include <algorithm>
#include <utility>

namespace wrenmoor::x11 {
namespace {

// Frames hold their client a level or two deep (a wrapper between them, in
// some managers); deeper trees are an application's own, holding no client.
constexpr int MOST_DEPTH = 3;
// Far more than a frame's children; a level with more is searched in part.
constexpr std::size_t MOST_WINDOWS_A_LEVEL = 64;

}  // namespace

// The ICCCM's search for the client window a child of the root holds, a level
// of its tree at a time: the window itself, then its children, and so on.
struct StackSurvey::Search {
  std::size_t index = 0;  // into the answer's windows
  int depth = 0;
  std::vector<xcb_window_t> level;  // the windows of this depth, bottom to top
  std::vector<bool> managed;        // of each of them: carries WM_STATE
  std::vector<xcb_window_t> below;  // the children of this level, the next one
  std::size_t unanswered = 0;
};

std::shared_ptr<StackSurvey> StackSurvey::start(Display& display, xcb_window_t panel, Done done) {
  std::shared_ptr<StackSurvey> survey(new StackSurvey(display, panel, std::move(done)));
  survey->self_ = survey;
  survey->ask();
  return survey;
}

void StackSurvey::ask() {
  xcb_connection_t* c = display_.get();
  const xcb_window_t root = display_.connection().root();
  PendingReplies& replies = display_.replies();
  const std::weak_ptr<StackSurvey> self = self_;
  // Whoever selects the root's substructure redirection manages the windows;
  // the program itself never does. Asked first, so known once the tree comes.
  ++unanswered_;
  replies.when<xcb_get_window_attributes_reply_t>(
      xcb_get_window_attributes(c, root), [self](Answer<xcb_get_window_attributes_reply_t> answer) {
        const auto survey = self.lock();
        if (!survey) return;
        if (answer && (answer->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0)
          survey->result_.redirection = Redirection::WindowManager;
        survey->answered();
      });
  const auto tree = xcb_query_tree(c, root);
  sequence_ = tree.sequence;
  ++unanswered_;
  replies.when<xcb_query_tree_reply_t>(tree, [self](Answer<xcb_query_tree_reply_t> answer) {
    const auto survey = self.lock();
    if (!survey) return;
    // Without an answer the connection broke.
    if (!answer) {
      survey->broke();
      return;
    }
    survey->treeRead(*answer.reply);
    survey->answered();
  });
}

void StackSurvey::treeRead(const xcb_query_tree_reply_t& tree) {
  const xcb_window_t* children = xcb_query_tree_children(&tree);
  const xcb_window_t* end = children + xcb_query_tree_children_length(&tree);
  const xcb_window_t* panel = std::find(children, end, panel_);
  if (panel == end) return;
  for (const xcb_window_t* child = panel + 1; child != end; ++child) {
    SurveyedWindow& w = result_.above.emplace_back();
    w.id = *child;
  }
  xcb_connection_t* c = display_.get();
  const std::weak_ptr<StackSurvey> self = self_;
  for (std::size_t i = 0; i < result_.above.size(); ++i) {
    ++unanswered_;
    display_.replies().when<xcb_get_window_attributes_reply_t>(
        xcb_get_window_attributes(c, result_.above[i].id), [self, i](Answer<xcb_get_window_attributes_reply_t> answer) {
          const auto survey = self.lock();
          if (!survey) return;
          survey->attributesRead(i, answer.reply.get());
          survey->answered();
        });
  }
}

void StackSurvey::attributesRead(std::size_t index, const xcb_get_window_attributes_reply_t* attributes) {
  // A window destroyed since the tree was read counts as unmapped.
  if (attributes == nullptr || attributes->map_state == XCB_MAP_STATE_UNMAPPED) return;
  SurveyedWindow& w = result_.above[index];
  w.mapped = true;
  w.overrideRedirect = attributes->override_redirect != 0;
  // Only an override-redirect window's level, and a managed window's client,
  // need more; an ordinary window without a manager counts for itself.
  if (w.overrideRedirect) {
    xcb_connection_t* c = display_.get();
    const std::weak_ptr<StackSurvey> self = self_;
    unanswered_ += 2;
    display_.replies().when<xcb_get_geometry_reply_t>(xcb_get_geometry(c, w.id), [self, index](
                                                                                     Answer<xcb_get_geometry_reply_t>
                                                                                         answer) {
      const auto survey = self.lock();
      if (!survey) return;
      if (answer) {
        const int border = 2 * answer->border_width;
        survey->result_.above[index].bounds = {answer->x, answer->y, answer->width + border, answer->height + border};
      }
      survey->answered();
    });
    display_.replies().when<xcb_get_property_reply_t>(
        xcb_get_property(c, 0, w.id, display_.atoms().stagePanel, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
        [self, index](Answer<xcb_get_property_reply_t> answer) {
          const auto survey = self.lock();
          if (!survey) return;
          survey->result_.above[index].stagePanel = answer && answer->type != XCB_NONE;
          survey->answered();
        });
  }
  if (w.overrideRedirect || result_.redirection == Redirection::WindowManager) searchClient(index);
}

void StackSurvey::searchClient(std::size_t index) {
  auto search = std::make_shared<Search>();
  search->index = index;
  search->level = {result_.above[index].id};
  // The search counts as one answer until it ends.
  ++unanswered_;
  searchLevel(search);
}

void StackSurvey::searchLevel(const std::shared_ptr<Search>& search) {
  xcb_connection_t* c = display_.get();
  const std::weak_ptr<StackSurvey> self = self_;
  search->managed.assign(search->level.size(), false);
  search->below.clear();
  const bool deepest = search->depth == MOST_DEPTH;
  search->unanswered = search->level.size() * (deepest ? 1 : 2);
  for (std::size_t i = 0; i < search->level.size(); ++i) {
    // Only whether it is there matters, not its contents.
    display_.replies().when<xcb_get_property_reply_t>(
        xcb_get_property(c, 0, search->level[i], display_.atoms().wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
        [self, search, i](Answer<xcb_get_property_reply_t> answer) {
          const auto survey = self.lock();
          if (!survey) return;
          search->managed[i] = answer && answer->type != XCB_NONE;
          if (--search->unanswered == 0) survey->childrenRead(search);
        });
    if (deepest) continue;
    // Asked along with the state, so that a level costs one round trip.
    display_.replies().when<xcb_query_tree_reply_t>(
        xcb_query_tree(c, search->level[i]), [self, search](Answer<xcb_query_tree_reply_t> answer) {
          const auto survey = self.lock();
          if (!survey) return;
          // A window gone meanwhile holds nothing.
          if (answer) {
            const xcb_window_t* children = xcb_query_tree_children(answer.reply.get());
            const auto count = static_cast<std::size_t>(xcb_query_tree_children_length(answer.reply.get()));
            const std::size_t room = MOST_WINDOWS_A_LEVEL - std::min(MOST_WINDOWS_A_LEVEL, search->below.size());
            search->below.insert(search->below.end(), children, children + std::min(count, room));
          }
          if (--search->unanswered == 0) survey->childrenRead(search);
        });
  }
}

void StackSurvey::childrenRead(const std::shared_ptr<Search>& search) {
  const auto managed = std::find(search->managed.begin(), search->managed.end(), true);
  if (managed != search->managed.end()) {
    result_.above[search->index].client = search->level[managed - search->managed.begin()];
  } else if (!search->below.empty() && search->depth < MOST_DEPTH) {
    search->level = std::move(search->below);
    ++search->depth;
    searchLevel(search);
    return;
  }
  answered();
}

void StackSurvey::answered() {
  if (broken_ || --unanswered_ != 0) return;
  // Called last: `done` may drop the survey.
  const Done done = std::move(done_);
  done(std::move(result_));
}

void StackSurvey::broke() {
  if (std::exchange(broken_, true)) return;
  const Done done = std::move(done_);
  done(std::nullopt);
}

}  // namespace wrenmoor::x11
