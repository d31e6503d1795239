#include "platform/x11/panel/panel_window.h"

#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "base/thread_check.h"
#include "platform/x11/display/visuals.h"

namespace wrenmoor::x11 {
namespace {

using namespace std::literals;

// What compositors and tools read to tell the panel apart; docks get no shadow.
constexpr std::string_view WM_CLASS = "wrenmoor-stage\0Wrenmoor-stage\0"sv;

// WM_NAME is Latin-1 (type STRING): characters beyond it become '?'.
std::string latin1(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // A stray continuation byte counts as one character of its own.
    const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    if (length == 2 && i + 1 < utf8.size() && lead <= 0xc3)
      out += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3f));
    else
      out += lead < 0x80 ? static_cast<char>(lead) : '?';
    i += length;
  }
  return out;
}

std::string hostName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

std::uint16_t clampedSize(int pixels) { return static_cast<std::uint16_t>(std::clamp(pixels, 1, 65535)); }
std::int16_t clampedPosition(int pixels) { return static_cast<std::int16_t>(std::clamp(pixels, -32768, 32767)); }

struct Step {
  const char* what;
  xcb_void_cookie_t cookie;
};

}  // namespace

std::unique_ptr<PanelWindow> PanelWindow::create(Display& display, const PanelPlacement& placement,
                                                 const PanelSettings& settings) {
  assertDisplayThread(display.queue());
  const Connection& connection = display.connection();
  const Atoms& atoms = display.atoms();
  xcb_connection_t* c = connection.get();
  const PixelRect& pixels = placement.pixels;
  const xcb_screen_t& screen = connection.screen();
  const auto windowId = connection.newId();
  const auto colormapId = connection.newId();
  const auto regionId = connection.newId();
  if (!windowId || !colormapId || !regionId) {
    diagnose("cannot create the panel: the X connection is broken");
    return nullptr;
  }
  // Asked before the window exists: the visual depends on the answer.
  auto compositor = CompositorPresence::watch(connection);
  if (!compositor) return nullptr;

  std::vector<Step> steps;
  // Without a compositing manager an ARGB window is copied to the screen
  // through a pixmap of its own, a pass more for every pixel painted, and is
  // not blended anyway: the root's visual paints straight to the screen.
  xcb_visualtype_t* argb = compositor->present() ? argbVisual(screen) : nullptr;
  xcb_visualtype_t* visualType = argb != nullptr ? argb : visualOf(screen, screen.root_visual);
  Colormap colormap;
  std::uint8_t depth = XCB_COPY_FROM_PARENT;
  xcb_visualid_t visual = screen.root_visual;
  // No background: the panel paints every pixel itself, and a background would
  // flash before the first paint and at each exposure.
  std::uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
  std::vector<std::uint32_t> values;
  if (argb != nullptr) {
    // A visual other than the parent's needs its own colormap and an explicit
    // border, or the server answers BadMatch.
    steps.push_back({"creating its colormap", xcb_create_colormap_checked(c, XCB_COLORMAP_ALLOC_NONE, *colormapId,
                                                                          screen.root, argb->visual_id)});
    colormap = Colormap(c, *colormapId);
    depth = 32;
    visual = argb->visual_id;
    mask |= XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP;
    // In the order of the mask bits.
    values = {XCB_BACK_PIXMAP_NONE, 0, 1, XCB_EVENT_MASK_EXPOSURE, *colormapId};
  } else {
    values = {XCB_BACK_PIXMAP_NONE, 1, XCB_EVENT_MASK_EXPOSURE};
  }
  steps.push_back(
      {"creating its window",
       xcb_create_window_checked(c, depth, *windowId, screen.root, clampedPosition(pixels.x), clampedPosition(pixels.y),
                                 clampedSize(pixels.width), clampedSize(pixels.height), 0,
                                 XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values.data())});
  std::unique_ptr<PanelWindow> panel(
      new PanelWindow(display, std::move(colormap), Window(c, *windowId), pixels, argb != nullptr));
  panel->compositor_ = compositor;

  const auto setProperty = [&](const char* what, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                               std::size_t count, const void* data) {
    steps.push_back({what, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, *windowId, property, type, format,
                                                       static_cast<std::uint32_t>(count), data)});
  };
  const std::string name = latin1(settings.title);
  setProperty("naming it (WM_NAME)", XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, name.size(), name.data());
  setProperty("naming it (_NET_WM_NAME)", atoms.netWmName, atoms.utf8String, 8, settings.title.size(),
              settings.title.data());
  setProperty("setting WM_CLASS", XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, WM_CLASS.size(), WM_CLASS.data());
  setProperty("setting its window type", atoms.netWmWindowType, XCB_ATOM_ATOM, 32, 1, &atoms.netWmWindowTypeDock);
  // _NET_WM_PID names the owner where X-Resource cannot (a TCP connection); it
  // is only meaningful together with the client machine.
  const std::string machine = hostName();
  const auto pid = static_cast<std::uint32_t>(getpid());
  setProperty("setting WM_CLIENT_MACHINE", XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, machine.size(),
              machine.data());
  setProperty("setting _NET_WM_PID", atoms.netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
  // Another stage on the same output must not mirror this panel, nor make
  // frames of its repaints; it looks for this mark.
  setProperty("marking it as a stage's panel", atoms.stagePanel, XCB_ATOM_CARDINAL, 32, 1, &pid);
  // A new window takes input everywhere; only an empty region needs setting.
  OwnedXid<xcb_xfixes_destroy_region> emptyRegion;
  if (settings.ignoresMouseEvents) {
    steps.push_back({"creating an empty region", xcb_xfixes_create_region_checked(c, *regionId, 0, nullptr)});
    emptyRegion = OwnedXid<xcb_xfixes_destroy_region>(c, *regionId);
    steps.push_back({"emptying its input region",
                     xcb_xfixes_set_window_shape_region_checked(c, *windowId, XCB_SHAPE_SK_INPUT, 0, 0, *regionId)});
  }

  // The requests went out together; now look at each answer.
  bool created = true;
  for (const Step& step : steps) {
    const auto error = checkRequest(c, step.cookie);
    if (!error) continue;
    diagnose(std::string("cannot create the panel: ") + step.what + " failed with " + describe(*error));
    created = false;
  }
  if (connection.broken()) {
    diagnose("cannot create the panel: the X connection broke");
    created = false;
  }
  if (!created) return nullptr;

  panel->painter_ = PanelPainter::create(display, *windowId, visualType, pixels, placement.scale);
  if (!panel->painter_) return nullptr;
  panel->events_ = display.onEvent([p = panel.get()](const xcb_generic_event_t& event) { p->handle(event); });
  panel->stacking_ = std::make_unique<PanelStacking>(display, *windowId, pixels);
  return panel;
}

void PanelWindow::orderFront() {
  xcb_connection_t* c = display_.get();
  // Raised before it is mapped, so that it never shows below another window.
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, window_.get(), XCB_CONFIG_WINDOW_STACK_MODE, &above);
  // Told first: what lies below is taken while the panel does not cover it yet.
  const bool showing = !mapped_;
  if (showing) painter_->willShow(blended());
  xcb_map_window(c, window_.get());
  mapped_ = true;
  stacking_->follow();
  if (showing) painter_->paintNow();
}

void PanelWindow::orderOut() {
  xcb_unmap_window(display_.get(), window_.get());
  mapped_ = false;
  stacking_->stop();
  painter_->hidden();
}

void PanelWindow::compositorStarted() {
  // A manager learns of the windows that exist when it starts in its own way,
  // and xfwm4 (4.18) composites no override-redirect window that is mapped
  // then: it hands the mapped windows to its window manager, which passes
  // over them, so that where the panel lies it shows the windows below, left
  // out ones included, whatever the panel paints. That is what it does when it
  // starts, or replaces itself, while the stage plays. A window reparented to
  // the root it takes in as a new one, so the panel is reparented to the root
  // where it already is; it is mapped again at once, on top, and repainted
  // when exposed.
  xcb_reparent_window(display_.get(), window_.get(), display_.connection().root(), clampedPosition(pixels_.x),
                      clampedPosition(pixels_.y));
}

void PanelWindow::setIgnoresMouseEvents(bool ignores) {
  xcb_connection_t* c = display_.get();
  if (!ignores) {
    // No region resets the input shape to the whole window.
    xcb_xfixes_set_window_shape_region(c, window_.get(), XCB_SHAPE_SK_INPUT, 0, 0, XCB_NONE);
    return;
  }
  const auto id = display_.connection().newId();
  if (!id) return;  // a broken connection: the display thread reports it
  xcb_xfixes_create_region(c, *id, 0, nullptr);
  const OwnedXid<xcb_xfixes_destroy_region> empty(c, *id);
  xcb_xfixes_set_window_shape_region(c, window_.get(), XCB_SHAPE_SK_INPUT, 0, 0, empty.get());
}

void PanelWindow::handle(const xcb_generic_event_t& event) {
  if (const auto present = compositor_->changedBy(event)) {
    if (*present && mapped_) compositorStarted();
    painter_->blendedChanged(blended());
    return;
  }
  if ((event.response_type & 0x7f) != XCB_EXPOSE) return;
  const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(event);
  // The last of a series: one repaint covers them all.
  if (expose.window == window_.get() && expose.count == 0) painter_->exposed();
}

}  // namespace wrenmoor::x11
