/*
 * Puts known colours on the screen without drawing into windows or handling Expose: the server
 * itself fills them from their background. Calls that change the screen end in a sync, so a grab
 * made next sees the result.
 */
#include "support/test_windows.h"

#include <cstring>

#include "support/screen_image.h"

namespace wrenmoor::e2e {

TestWindows::TestWindows(const XConnection& x, std::optional<std::uint32_t> background) : x_(x) {
  if (!background) return;
  xcb_connection_t* c = x.get();
  const xcb_window_t root = x.screen().root;
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, x.screen().root_depth, pixmap, root, 16, 16);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &*background);
  const xcb_rectangle_t all{0, 0, 16, 16};
  xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
  xcb_free_gc(c, gc);
  // The pixmap is not freed, because the property hands its id to other clients. It goes when the
  // connection closes, so the connection must outlast their use of it.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_XROOTPMAP_ID"), XCB_ATOM_PIXMAP, 32, 1, &pixmap);
  xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &pixmap);
  // A new background shows only once cleared; zero width and height reach to the window's far
  // edges.
  xcb_clear_area(c, 0, root, 0, 0, 0, 0);
  sync(x);
}

xcb_window_t TestWindows::window(xcb_rectangle_t r, std::uint32_t colour, bool high) {
  xcb_connection_t* c = x_.get();
  const xcb_window_t w = xcb_generate_id(c);
  // Values must follow the order of the mask's bits: back pixel, then override-redirect.
  const std::uint32_t values[] = {colour, high ? 1u : 0u};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, x_.screen().root, r.x, r.y, r.width, r.height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_map_window(c, w);
  sync(x_);
  return w;
}

void TestWindows::paint(xcb_window_t w, std::uint32_t colour) {
  xcb_change_window_attributes(x_.get(), w, XCB_CW_BACK_PIXEL, &colour);
  xcb_clear_area(x_.get(), 0, w, 0, 0, 0, 0);
  sync(x_);
}

xcb_atom_t TestWindows::atom(const char* name) {
  const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      x_.get(), xcb_intern_atom(x_.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace wrenmoor::e2e
