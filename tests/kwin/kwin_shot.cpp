// KWin's own screenshot, as a test sees the screen: org.kde.KWin.ScreenShot2
// writes raw pixels into a pipe, and this writes them out as a binary PPM.
// KWin grants it to a program that an installed .desktop file names (the
// tests install one for this tool), so the tests need no switch that turns
// KWin's checks off, and the program's own authorisation is the real one.
//
//   wrenmoor_kwin_shot OUT.ppm screen NAME      the output NAME
//   wrenmoor_kwin_shot OUT.ppm area X Y W H     a rectangle of the layout
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "wrenmoor_kwin_shot: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return fail("usage: OUT.ppm screen NAME | OUT.ppm area X Y W H");
  const std::string kind = argv[2];
  if (!(kind == "screen" && argc == 4) && !(kind == "area" && argc == 7)) return fail("usage: see the source");
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return fail("no pipe");
  std::vector<unsigned char> bytes;
  // KWin writes while it answers, and more than a pipe holds: read meanwhile.
  std::thread reader([&bytes, fd = ends[0]] {
    unsigned char chunk[65536];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  });
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return fail("no session bus");
  sd_bus_message* call = nullptr;
  sd_bus_message_new_method_call(bus, &call, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
                                 kind == "screen" ? "CaptureScreen" : "CaptureArea");
  if (kind == "screen") {
    sd_bus_message_append(call, "s", argv[3]);
  } else {
    sd_bus_message_append(call, "iiuu", std::atoi(argv[3]), std::atoi(argv[4]),
                          static_cast<std::uint32_t>(std::atoi(argv[5])),
                          static_cast<std::uint32_t>(std::atoi(argv[6])));
  }
  sd_bus_message_append(call, "a{sv}h", 2, "native-resolution", "b", 1, "include-cursor", "b", 0, ends[1]);
  close(ends[1]);        // the message holds its own copy, which alone must stay open
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, but for its C compound literal
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call(bus, call, 10'000'000, &error, &reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  reader.join();
  if (r < 0) return fail(std::string("KWin refused: ") + (error.message ? error.message : std::strerror(-r)));
  std::uint32_t width = 0, height = 0, stride = 0, format = 0;
  sd_bus_message_enter_container(reply, 'a', "{sv}");
  while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(reply, "s", &key);
    const std::string k = key;
    std::uint32_t* into = k == "width"    ? &width
                          : k == "height" ? &height
                          : k == "stride" ? &stride
                          : k == "format" ? &format
                                          : nullptr;
    if (into != nullptr)
      sd_bus_message_read(reply, "v", "u", into);
    else
      sd_bus_message_skip(reply, "v");
    sd_bus_message_exit_container(reply);
  }
  sd_bus_message_unref(reply);
  if (width == 0 || height == 0 || stride < width * 4 || bytes.size() < std::size_t{stride} * height)
    return fail("an answer of another shape");
  std::ofstream out(argv[1], std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // QImage's 32-bit formats: B, G, R, A in memory. Alpha is dropped: the
      // screen is opaque.
      const unsigned char* p = bytes.data() + std::size_t{y} * stride + std::size_t{x} * 4;
      const char rgb[3] = {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
      out.write(rgb, 3);
    }
  }
  std::printf("%u %u format %u\n", width, height, format);
  return out ? 0 : fail("cannot write the image");
}
