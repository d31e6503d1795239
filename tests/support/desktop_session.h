#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/scratch_dir.h"
#include "support/unique_fd.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {

// Openbox; xfwm4 with its compositing manager on (the window manager and the
// compositing manager in one program).
enum class WindowManager { None, Openbox, Xfwm4 };
enum class Compositor { None, Picom, Xcompmgr };

// The programs of a desktop session on a private server: a reparenting window
// manager and a compositing manager, each started, replaced or stopped on
// request. Every step waits until the server shows it done (the manager's
// selection owned or given up) and throws std::runtime_error, with what the
// programs said, when it is not done within the default wait.
class DesktopSession {
 public:
  DesktopSession(const Xvfb& server, const XConnection& x);
  // Stops whatever still runs.
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Starts `manager`; when one runs, the new one replaces it (a restart).
  // Xfwm4 runs on a session bus of its own (for its settings), with a home of
  // its own, and counts as running once it composites too.
  void startWindowManager(WindowManager manager);
  void startCompositor(Compositor compositor);
  void stopCompositor();

  // What the programs wrote so far, for failure messages.
  std::string messages() const;

 private:
  Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
  Child spawn(const std::vector<std::string>& argv) { return spawn(argv, server_.environment()); }
  // The environment xfwm4 runs in, its session bus started first.
  std::vector<std::string> xfwm4Environment();
  xcb_window_t owner(xcb_atom_t selection) const;
  void awaitOwner(xcb_atom_t selection, bool owned, xcb_window_t other, const char* what) const;
  void awaitManaging();
  void awaitCompositing();

  const Xvfb& server_;
  const XConnection& x_;
  UniqueFd messages_;
  xcb_atom_t wmSelection_;
  xcb_atom_t cmSelection_;
  std::optional<Child> windowManager_;
  std::optional<Child> compositor_;
  // xfwm4's: its home, and the session bus its settings service is started on.
  std::optional<ScratchDir> home_;
  std::optional<Child> sessionBus_;
};

// The child of the root that holds `window` (itself when it is one); nothing
// when a window on the way went away as it was read (a manager reframing it).
std::optional<xcb_window_t> holderOf(const XConnection& x, xcb_window_t window);
// The same, where a window going away is a failure (it throws).
xcb_window_t topOf(const XConnection& x, xcb_window_t window);
// Waits until a window manager has taken `client` in: WM_STATE set, and the
// frame it put the client in viewable. Gives the frame's rectangle in root
// pixels, border included, or nothing at the deadline.
std::optional<xcb_rectangle_t> awaitFramed(const XConnection& x, xcb_window_t client, Deadline deadline);
// Whether `window` carries WM_STATE: a window manager manages it.
bool managed(const XConnection& x, xcb_window_t window);

}  // namespace wrenmoor::e2e
