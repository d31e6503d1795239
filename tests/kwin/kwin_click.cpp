// Pointer input for the tests under KWin on Wayland: clicks at points of the
// layout through org_kde_kwin_fake_input. KWin serves that protocol only to
// a program an installed .desktop file names with
// X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input (the tests install one).
//
//   wrenmoor_kwin_click X Y [X Y ...]   a left click at each point in turn
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake-input-client-protocol.h"

namespace {

constexpr std::uint32_t LEFT_BUTTON = 0x110;  // BTN_LEFT
org_kde_kwin_fake_input* input = nullptr;

void announced(void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
    input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4));
}

void withdrawn(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener listener = {announced, withdrawn};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: wrenmoor_kwin_click X Y [X Y ...]\n");
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "wrenmoor_kwin_click: no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, nullptr);
  wl_display_roundtrip(display);
  if (input == nullptr) {
    std::fprintf(stderr, "wrenmoor_kwin_click: KWin offers this program no fake input\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(input, "wrenmoor-stage tests", "clicks for the tests");
  wl_display_roundtrip(display);
  for (int i = 1; i + 1 < argc; i += 2) {
    org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_int(std::atoi(argv[i])),
                                                    wl_fixed_from_int(std::atoi(argv[i + 1])));
    wl_display_roundtrip(display);
    // A press that follows its motion at once can reach the window under the
    // old position: give KWin a frame to move the pointer first.
    usleep(50000);
    org_kde_kwin_fake_input_button(input, LEFT_BUTTON, WL_POINTER_BUTTON_STATE_PRESSED);
    wl_display_roundtrip(display);
    usleep(20000);
    org_kde_kwin_fake_input_button(input, LEFT_BUTTON, WL_POINTER_BUTTON_STATE_RELEASED);
    wl_display_roundtrip(display);
  }
  wl_display_disconnect(display);
  return 0;
}
