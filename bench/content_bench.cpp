// What reading the windows costs: the X11 platform's shareableContent,
// from the request to its answer, on a private Xvfb with a number of windows
// of this process, on a bare server (each window a child of the root) and
// under openbox (each in a frame of its own, among some 50 decoration windows,
// so the managed client is searched for inside). Median and quartiles.
//
// usage: content_bench [reads]   (default 50 a case)
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/x11/x11_platform.h"
#include "support/desktop_session.h"
#include "support/screen_image.h"
#include "support/xvfb.h"

using wrenmoor::CaptureError;
using wrenmoor::ShareableContent;
using namespace wrenmoor::e2e;

namespace {

double readOnce(wrenmoor::CaptureService& capture, std::size_t& listed) {
  std::promise<std::size_t> answer;
  auto result = answer.get_future();
  const auto began = Clock::now();
  capture.shareableContent([&answer](std::optional<ShareableContent> content, std::optional<CaptureError>) {
    answer.set_value(content ? content->windows.size() : 0);
  });
  if (result.wait_for(DEFAULT_WAIT) != std::future_status::ready) throw std::runtime_error("no content in time");
  listed = result.get();
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

void run(WindowManager manager, int windows, int reads) {
  Xvfb server({.geometry = "1280x800x24", .extraArgs = {}});
  const XConnection x = server.connect();
  DesktopSession session(server, x);
  session.startWindowManager(manager);
  if (setenv("DISPLAY", server.display().c_str(), 1) != 0) throw std::runtime_error("setenv DISPLAY");
  xcb_connection_t* c = x.get();
  std::vector<xcb_window_t> made;
  for (int i = 0; i < windows; ++i) {
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t colour = 0x102030u * static_cast<std::uint32_t>(i % 8);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, x.screen().root, static_cast<std::int16_t>(10 * i),
                      static_cast<std::int16_t>(5 * i), 200, 120, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &colour);
    xcb_map_window(c, w);
    made.push_back(w);
  }
  sync(x);
  if (manager != WindowManager::None)
    for (xcb_window_t w : made)
      if (!awaitFramed(x, w, within(DEFAULT_WAIT))) throw std::runtime_error("a window was not framed");
  const auto platform = wrenmoor::X11Platform::connect();
  if (!platform) throw std::runtime_error("no X11 platform");
  wrenmoor::CaptureService& capture = platform->platform().capture;
  std::size_t listed = 0;
  for (int i = 0; i < 3; ++i) readOnce(capture, listed);  // caches warm
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(reads));
  for (int i = 0; i < reads; ++i) times.push_back(readOnce(capture, listed));
  std::sort(times.begin(), times.end());
  std::printf("%-8s %4d windows (%3zu listed): median %6.2f ms, quartiles %6.2f .. %6.2f ms\n",
              manager == WindowManager::None ? "bare" : "openbox", windows, listed, times[times.size() / 2],
              times[times.size() / 4], times[times.size() * 3 / 4]);
}

}  // namespace

// A benchmark that cannot reach its server ends with the exception.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  const int reads = argc > 1 ? std::max(4, std::atoi(argv[1])) : 50;
  for (const WindowManager manager : {WindowManager::None, WindowManager::Openbox})
    for (const int windows : {10, 50}) run(manager, windows, reads);
  return 0;
}
