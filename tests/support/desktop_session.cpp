/*
 * Starts, replaces and stops the desktop programs of a test on an X server, and holds the caller
 * until the server's own state shows that a step took effect. A start spawns the program with its
 * output going to one memory file, waits for a new owner of the manager's selection, and then for
 * proof of work: a probe window gets managed, or a clear window gets blended. A start that times
 * out throws with the text of that file. The free functions at the end ask the server about window
 * nesting and WM_STATE afresh on each call.
 */
#include "support/desktop_session.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/screen_image.h"

namespace wrenmoor::e2e {
namespace {

// The 0 (only_if_exists) makes the server create an unknown atom, so a name no client has used yet
// still gives a usable atom. Each call costs a round trip.
xcb_atom_t intern(const XConnection& x, const char* name) {
  const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      x.get(), xcb_intern_atom(x.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  if (!reply) throw std::runtime_error(std::string("cannot intern ") + name);
  return reply->atom;
}

}  // namespace

// Keeps references to `server` and `x`, so both must outlive the session. The selection names end
// in the screen number: only screen 0 is watched.
DesktopSession::DesktopSession(const Xvfb& server, const XConnection& x)
    : server_(server),
      x_(x),
      messages_(memoryFile("desktop-session")),
      wmSelection_(intern(x, "WM_S0")),
      cmSelection_(intern(x, "_NET_WM_CM_S0")) {}

// SIGTERM and a wait come first because dropping a Child would kill it outright, leaving it no
// chance to clean up.
DesktopSession::~DesktopSession() {
  // The bus last: xfwm4's settings service ends with it.
  for (std::optional<Child>* program : {&compositor_, &windowManager_, &sessionBus_}) {
    if (!*program) continue;
    (*program)->signal(SIGTERM);
    if (!(*program)->waitUntil(within(DEFAULT_WAIT))) (*program)->kill();
  }
}

// Standard output and error share one file, so messages() gives both together, from all the
// programs of the session.
Child DesktopSession::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  const FdPlacement descriptors[] = {{messages_.get(), STDOUT_FILENO}, {messages_.get(), STDERR_FILENO}};
  return Child::spawn(argv, environment, descriptors);
}

// The home and the bus are made at the first call and kept, so an xfwm4 that replaces another
// finds the same ones.
std::vector<std::string> DesktopSession::xfwm4Environment() {
  if (!home_) home_.emplace("wrenmoor-xfwm4");
  const std::string bus = (*home_ / "bus").string();
  if (!sessionBus_) {
    // Without a session bus xfwm4 cannot read its settings and ends; one that
    // D-Bus would start on its own, bound to the display, outlives the test.
    sessionBus_.emplace(spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus}));
    // The bus creates its socket only once it runs, so the path's existence tells that clients can
    // be pointed at it. The check gives an empty string when done, otherwise the reason it is not.
    const std::string listening = awaitCheck(
        [&]() -> std::string { return std::filesystem::exists(bus) ? "" : "the session bus does not listen"; },
        within(DEFAULT_WAIT));
    if (!listening.empty()) throw std::runtime_error(listening + "; the programs said: " + messages());
  }
  std::vector<std::string> environment = server_.environment();
  for (const std::string& setting : {"HOME=" + home_->path().string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus,
                                     // No accessibility bus, no GVfs daemons: nothing that would outlive xfwm4.
                                     std::string("NO_AT_BRIDGE=1"), std::string("GIO_USE_VFS=local")}) {
    // Cut after the first '=', which stays in: "DBUS_SESSION_BUS_ADDRESS=unix:path=..." gives
    // "DBUS_SESSION_BUS_ADDRESS=". With the '=' kept, "HOME=" cannot match a longer variable name
    // that merely begins with HOME. Old entries go first, so each name is set once.
    const std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name); });
    environment.push_back(setting);
  }
  return environment;
}

std::string DesktopSession::messages() const { return contentsOf(messages_.get()); }

// A failed query reads as XCB_NONE, the same as a selection nobody owns.
xcb_window_t DesktopSession::owner(xcb_atom_t selection) const {
  const Owned<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(x_.get(), xcb_get_selection_owner(x_.get(), selection), nullptr));
  return reply ? reply->owner : xcb_window_t{XCB_NONE};
}

// With `owned`, waits for an owner that is neither none nor `other`; passing the previous owner
// keeps a manager about to be replaced from counting as the new one. Without `owned`, waits for no
// owner at all and ignores `other`.
void DesktopSession::awaitOwner(xcb_atom_t selection, bool owned, xcb_window_t other, const char* what) const {
  const std::string done = awaitCheck(
      [&]() -> std::string {
        const xcb_window_t now = owner(selection);
        if (owned) return now != XCB_NONE && now != other ? "" : "not owned yet";
        return now == XCB_NONE ? "" : "still owned";
      },
      within(DEFAULT_WAIT));
  if (!done.empty()) throw std::runtime_error(std::string(what) + ": " + done + "; the programs said: " + messages());
}

// None returns at once and leaves a running manager alone. Otherwise the owners must be read
// before the spawn, or the new manager could already be taken for the old one.
void DesktopSession::startWindowManager(WindowManager manager) {
  if (manager == WindowManager::None) return;
  const xcb_window_t before = owner(wmSelection_);
  const xcb_window_t compositingBefore = owner(cmSelection_);
  // Moving out of an optional leaves it holding an emptied Child with pid -1; the reset clears
  // that, so the destructor skips it should the spawn throw. If a later step throws, `replaced`
  // kills the old manager as it goes out of scope.
  std::optional<Child> replaced = std::move(windowManager_);
  windowManager_.reset();
  if (manager == WindowManager::Openbox) {
    // No session manager, and no autostart: only the manager itself.
    windowManager_.emplace(spawn({"openbox", "--sm-disable", "--replace"}));
  } else {
    // No vertical blank to wait for: Xvfb's would pace every composed frame.
    windowManager_.emplace(spawn({"xfwm4", "--replace", "--compositor=on", "--vblank=off"}, xfwm4Environment()));
  }
  awaitOwner(wmSelection_, true, before, "the window manager did not take over");
  awaitManaging();
  // The manager it replaced gives every window back before it ends.
  if (replaced && !replaced->waitUntil(within(DEFAULT_WAIT)))
    throw std::runtime_error("the replaced window manager did not end; the programs said: " + messages());
  if (manager == WindowManager::Xfwm4) {
    awaitOwner(cmSelection_, true, compositingBefore, "xfwm4 does not composite");
    awaitCompositing();
  }
}

void DesktopSession::awaitManaging() {
  // A manager owns its selection before it handles windows, and may pass over
  // a window mapped while it starts: only a window it framed shows it ready.
  xcb_connection_t* c = x_.get();
  // The probe is an ordinary window without override-redirect, since a manager does not take in
  // windows that set it.
  const xcb_window_t probe = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, x_.screen().root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  int polls = 0;
  const std::string framed = awaitCheck(
      [&]() -> std::string {
        if (managed(x_, probe)) return "";
        // Asked again every half second: the first request may have come too early.
        if (polls++ % 25 == 0) {
          xcb_unmap_window(c, probe);
          xcb_map_window(c, probe);
          sync(x_);
        }
        return "the probe window is not managed";
      },
      within(DEFAULT_WAIT));
  // Destroyed before the result is looked at, so a failure leaves no probe behind either.
  xcb_destroy_window(c, probe);
  sync(x_);
  if (!framed.empty())
    throw std::runtime_error("the window manager does not manage windows; the programs said: " + messages());
}

// Any owner of the selection satisfies the wait, so no other compositing manager may be running at
// the call.
void DesktopSession::startCompositor(Compositor compositor) {
  if (compositor == Compositor::None) return;
  // No configuration file: no shadows or fading to change the pixels looked at.
  if (compositor == Compositor::Picom)
    compositor_.emplace(spawn({"picom", "--backend", "xrender", "--config", "/dev/null"}));
  else
    compositor_.emplace(spawn({"xcompmgr"}));
  awaitOwner(cmSelection_, true, XCB_NONE, "the compositing manager did not start");
  awaitCompositing();
}

void DesktopSession::awaitCompositing() {
  // A manager owns its selection before it composes the screen. Only then does
  // a clear ARGB window over an opaque one show the opaque one: the server
  // alone copies the clear pixels, black, to the screen.
  xcb_connection_t* c = x_.get();
  const xcb_screen_t& screen = x_.screen();
  xcb_visualid_t argb = XCB_NONE;
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0 && argb == XCB_NONE;
       xcb_depth_next(&depths)) {
    // Depth 32 leaves 8 bits beside the 24 of colour, which compositing managers read as alpha.
    if (depths.data->depth != 32) continue;
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals))
      if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) argb = visuals.data->visual_id;
  }
  if (argb == XCB_NONE) throw std::runtime_error("the server offers no 32-bit TrueColor visual");
  const xcb_window_t below = xcb_generate_id(c);
  // Values follow the order of the mask bits: a red background, then override-redirect, which
  // keeps a window manager from framing or moving the window.
  const std::uint32_t opaque[] = {0xff0000, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, below, screen.root, 0, 0, 8, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, opaque);
  const xcb_colormap_t colormap = xcb_generate_id(c);
  xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen.root, argb);
  const xcb_window_t clear = xcb_generate_id(c);
  // Background and border pixel 0, override-redirect, colormap. Border and colormap must be given:
  // a window whose depth differs from its parent's cannot inherit them, and the server would
  // refuse it.
  const std::uint32_t transparent[] = {0, 0, 1, colormap};
  xcb_create_window(c, 32, clear, screen.root, 0, 0, 8, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, argb,
                    XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, transparent);
  // A new window is stacked above its siblings, so `clear`, created second, covers `below`
  // exactly.
  xcb_map_window(c, below);
  xcb_map_window(c, clear);
  sync(x_);
  const std::string composed = awaitCheck(
      [&]() -> std::string {
        // One pixel from the middle of the 8x8 windows. Blended, it shows the red below, 255;
        // copied, it is black with red 0, so 200 separates the two clearly.
        const Rgb shown = grabRoot(x_, {4, 4, 1, 1}).at(0, 0);
        return shown.red > 200 ? "" : "the clear window is copied, not blended";
      },
      within(DEFAULT_WAIT));
  xcb_destroy_window(c, clear);
  xcb_destroy_window(c, below);
  xcb_free_colormap(c, colormap);
  sync(x_);
  if (!composed.empty()) throw std::runtime_error("no compositing: " + composed + "; the programs said: " + messages());
}

// Does nothing when no compositor was started here. On a timeout `compositor_` stays set, so the
// destructor tries again and then kills it. The selection is awaited separately because the server
// may notice the closed connection only after the process has ended.
void DesktopSession::stopCompositor() {
  if (!compositor_) return;
  compositor_->signal(SIGTERM);
  if (!compositor_->waitUntil(within(DEFAULT_WAIT))) throw std::runtime_error("the compositing manager did not end");
  compositor_.reset();
  awaitOwner(cmSelection_, false, XCB_NONE, "the compositing manager's selection stayed owned");
}

// Climbs from parent to parent. For a client in a frame on the root, the first query gives the
// frame and the second the root, so the frame is returned; an unframed client is returned itself.
// Eight queries without reaching the root throw.
std::optional<xcb_window_t> holderOf(const XConnection& x, xcb_window_t window) {
  const xcb_window_t root = x.screen().root;
  for (int level = 0; level < 8; ++level) {
    const Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), window), nullptr));
    if (!tree) return std::nullopt;
    if (tree->parent == root) return window;
    window = tree->parent;
  }
  throw std::runtime_error("a window nested deeper than any frame");
}

xcb_window_t topOf(const XConnection& x, xcb_window_t window) {
  const auto top = holderOf(x, window);
  if (!top) throw std::runtime_error("QueryTree failed");
  return *top;
}

// Asks for zero bytes of the property, as its type alone tells whether it exists. The state stored
// in it is not looked at, and a window that is gone counts as not managed.
bool managed(const XConnection& x, xcb_window_t window) {
  const xcb_atom_t wmState = intern(x, "WM_STATE");
  const Owned<xcb_get_property_reply_t> state(xcb_get_property_reply(
      x.get(), xcb_get_property(x.get(), 0, window, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
  return state && state->type != XCB_NONE;
}

// The checks are separate round trips and the manager may act between them, so any missing reply
// means another try, not an error.
std::optional<xcb_rectangle_t> awaitFramed(const XConnection& x, xcb_window_t client, Deadline deadline) {
  xcb_rectangle_t frame{};
  const std::string framed = awaitCheck(
      [&]() -> std::string {
        if (!managed(x, client)) return "not managed";
        // The manager may be putting it in a new frame just now.
        const auto holder = holderOf(x, client);
        if (!holder) return "the frame went away as it was read";
        const xcb_window_t top = *holder;
        if (top == client) return "not framed";
        const Owned<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), top), nullptr));
        const Owned<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), top), nullptr));
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return "frame not viewable";
        // X gives the size without the border but the position of its outer corner: 100x50 with a
        // border of 1 becomes 102x52 at the same x and y. The position is relative to the parent,
        // here the root.
        frame = {geometry->x, geometry->y, static_cast<std::uint16_t>(geometry->width + 2 * geometry->border_width),
                 static_cast<std::uint16_t>(geometry->height + 2 * geometry->border_width)};
        return "";
      },
      deadline);
  if (!framed.empty()) return std::nullopt;
  return frame;
}

}  // namespace wrenmoor::e2e
