#include "platform/x11/panel.h"

#include <unistd.h>
#include <xcb/shape.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/renderer.h"
#include "platform/x11/visuals.h"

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

// The longest a frame waits for a fresh backdrop; the capture composes one in
// a few milliseconds unless the server is stopped or swamped.
constexpr Seconds BACKDROP_WAIT{0.1};

struct Step {
  const char* what;
  xcb_void_cookie_t cookie;
};

}  // namespace

std::unique_ptr<X11Panel> X11Panel::create(const Connection& connection, const Atoms& atoms, MainQueue& queue,
                                           EventListeners& events, PendingReplies& replies,
                                           const PanelPlacement& placement, const PanelSettings& settings) {
  xcb_connection_t* c = connection.get();
  const PixelRect& pixels = placement.pixels;
  const xcb_screen_t& screen = connection.screen();
  const auto windowId = connection.newId();
  const auto colormapId = connection.newId();
  const auto regionId = connection.newId();
  if (!windowId || !colormapId || !regionId) {
    std::fprintf(stderr, "wrenmoor-stage: cannot create the panel: the X connection is broken\n");
    return nullptr;
  }

  std::vector<Step> steps;
  xcb_visualtype_t* argb = argbVisual(screen);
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
  std::unique_ptr<X11Panel> panel(
      new X11Panel(connection, queue, replies, placement, std::move(colormap), Window(c, *windowId)));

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
    std::fprintf(stderr, "wrenmoor-stage: cannot create the panel: %s failed with %s\n", step.what,
                 describe(*error).c_str());
    created = false;
  }
  if (connection.broken()) {
    std::fprintf(stderr, "wrenmoor-stage: cannot create the panel: the X connection broke\n");
    created = false;
  }
  if (!created) return nullptr;

  panel->canvas_ = PanelCanvas::create(connection, *windowId, visualType,
                                       {clampedSize(pixels.width), clampedSize(pixels.height)}, placement.scale);
  if (!panel->canvas_) return nullptr;
  panel->compositor_ = CompositorPresence::watch(connection, *windowId);
  if (!panel->compositor_) return nullptr;
  panel->listening_ = events.listen([p = panel.get()](const xcb_generic_event_t& event) { p->handle(event); });
  panel->stacking_ = std::make_unique<PanelStacking>(connection, queue, events, replies, *windowId);
  return panel;
}

X11Panel::~X11Panel() {
  repaint_.cancel();
  backdropWait_.cancel();
}

WindowId X11Panel::number() const { return WindowId{window_.get()}; }

void X11Panel::orderFront() {
  xcb_connection_t* c = connection_.get();
  if (!mapped_) {
    // Once on screen the panel covers what lies below, so it is copied now. A
    // manager whose notice is still on its way takes the copy away when it comes.
    backdrop_.reset();
    wantsBackdrop_ = !compositor_->present();
    if (wantsBackdrop_) backdrop_ = Backdrop::capture(connection_, placement_.pixels);
  }
  wholeChanged_ = true;
  // Raised before it is mapped, so that it never shows below another window.
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, window_.get(), XCB_CONFIG_WINDOW_STACK_MODE, &above);
  xcb_map_window(c, window_.get());
  mapped_ = true;
  stacking_->follow();
  // Sent with the map, so the first frame shows as the window appears.
  repaint_.cancel();
  frame();
}

void X11Panel::orderOut() {
  xcb_unmap_window(connection_.get(), window_.get());
  mapped_ = false;
  stacking_->stop();
  repaint_.cancel();
  wantsBackdrop_ = false;
  backdrop_.reset();
}

void X11Panel::setIgnoresMouseEvents(bool ignores) {
  xcb_connection_t* c = connection_.get();
  if (!ignores) {
    // No region resets the input shape to the whole window.
    xcb_xfixes_set_window_shape_region(c, window_.get(), XCB_SHAPE_SK_INPUT, 0, 0, XCB_NONE);
    return;
  }
  const auto id = connection_.newId();
  if (!id) return;  // a broken connection: the loop reports it
  xcb_xfixes_create_region(c, *id, 0, nullptr);
  const OwnedXid<xcb_xfixes_destroy_region> empty(c, *id);
  xcb_xfixes_set_window_shape_region(c, window_.get(), XCB_SHAPE_SK_INPUT, 0, 0, empty.get());
}

void X11Panel::host(const Layer& root) {
  root_ = &root;
  setNeedsDisplay();
}

void X11Panel::refreshBackdrop() {
  if (!mapped_ || !wantsBackdrop_ || !below_) return;
  awaitingBackdrop_ = true;
  backdropWait_.cancel();
  backdropWait_ = queue_.postAfter(BACKDROP_WAIT, [this] { backdropArrived(); });
  MainQueue& queue = queue_;
  // Any thread: only hands the pixels over.
  below_(window_.get(), [&queue, alive = std::weak_ptr<int>(alive_), this](SurfaceRef below) {
    queue.post([alive, this, below = std::move(below)]() mutable {
      if (alive.expired()) return;
      // Taken only while a backdrop is still wanted: a manager may have come meanwhile.
      if (below && mapped_ && wantsBackdrop_) {
        if (auto fresh = Backdrop::over(connection_, std::move(below))) {
          backdrop_ = std::move(fresh);
          setNeedsDisplay();
        }
      }
      backdropArrived();
    });
  });
}

void X11Panel::backdropArrived() {
  backdropWait_.cancel();
  if (!std::exchange(awaitingBackdrop_, false)) return;
  releaseHeldFrame();
}

void X11Panel::releaseHeldFrame() {
  if (awaitingServer_ || awaitingBackdrop_ || !std::exchange(frameHeld_, false) || !mapped_) return;
  repaint_.cancel();
  frame();
}

void X11Panel::setNeedsDisplay() {
  wholeChanged_ = true;
  schedule();
}

void X11Panel::setNeedsDisplay(const Layer& layer, const std::vector<Rect>& parts) {
  if (changedLayer_ != nullptr && changedLayer_ != &layer) wholeChanged_ = true;
  changedLayer_ = &layer;
  changedParts_.insert(changedParts_.end(), parts.begin(), parts.end());
  schedule();
}

void X11Panel::schedule() {
  // A frame already due takes the change along.
  if (!mapped_ || repaint_.pending()) return;
  repaint_ = queue_.postAfter(Seconds{0}, [this] { frame(); });
}

std::optional<std::vector<CanvasBox>> X11Panel::changedBoxes(TimePoint now) const {
  if (wholeChanged_ || changedLayer_ == nullptr || animating(*root_, now)) return std::nullopt;
  return canvasBoxesOf(*root_, *changedLayer_, changedParts_, now, placement_.scale.pixelsPerPoint,
                       placement_.scale.heightPoints);
}

bool X11Panel::repaintNow() {
  if (!mapped_ || root_ == nullptr) return false;
  const TimePoint now = queue_.now();
  // A new frame of the picture alone, with nothing moving: only where it changed.
  const auto parts = changedBoxes(now);
  if (!parts || !parts->empty())
    canvas_->paint(*root_, now, backdrop_ ? backdrop_->surface() : nullptr, parts ? &*parts : nullptr);
  // Sent now, before the frame drawn can be dropped: its pool may then free
  // the pixmap on the capture connection, and the server must see our use first.
  xcb_flush(connection_.get());
  wholeChanged_ = false;
  changedLayer_ = nullptr;
  changedParts_.clear();
  return animating(*root_, now);
}

void X11Panel::frame() {
  if (awaitingServer_ || awaitingBackdrop_) {
    frameHeld_ = true;
    return;
  }
  const TimePoint began = queue_.now();
  const bool animating = repaintNow();
  if (mapped_) awaitServer();
  if (!animating) return;
  // Frames keep to the display's rate however long one takes to draw; a late
  // one is followed by the next at once, not made up for.
  const Seconds wait = std::max(Seconds{0}, began + FRAME_INTERVAL - queue_.now());
  repaint_ = queue_.postAfter(wait, [this] { frame(); });
}

void X11Panel::awaitServer() {
  // Frames go out no faster than the server takes them: one that stopped or
  // fell behind would otherwise let them fill the socket, and a write to a full
  // socket would hold the whole main thread. Any request with a reply will do.
  awaitingServer_ = true;
  replies_.when<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection_.get()),
                                             [this, alive = std::weak_ptr<int>(alive_)](auto) {
                                               if (alive.expired()) return;
                                               awaitingServer_ = false;
                                               releaseHeldFrame();
                                             });
}

void X11Panel::handle(const xcb_generic_event_t& event) {
  if (const auto present = compositor_->changedBy(event)) {
    compositorChanged(*present);
    return;
  }
  if ((event.response_type & 0x7f) != XCB_EXPOSE) return;
  const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(event);
  // The last of a series: one repaint covers them all.
  if (expose.window == window_.get() && expose.count == 0) setNeedsDisplay();
}

void X11Panel::compositorChanged(bool present) {
  if (!mapped_) return;  // orderFront asks again
  wantsBackdrop_ = !present;
  if (present) {
    // The manager blends the panel with what lies below from now on.
    backdrop_.reset();
    setNeedsDisplay();
    return;
  }
  // A manager that went away leaves the panel copied to the screen. The screen
  // under the panel now holds the panel itself, so what lies below comes from
  // the capture, which draws every window but the panel.
  refreshBackdrop();
}

}  // namespace wrenmoor::x11
