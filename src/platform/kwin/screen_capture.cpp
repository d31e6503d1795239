/*
 * Takes a screenshot by asking KWin over D-Bus to write raw pixels into a pipe. The request
 * carries the pipe's write end, while a shared Capture object gathers two independent results: the
 * reply's width, height, stride and format, and the bytes up to the pipe's end. Once both are in,
 * the pixels are converted and `done` is called. An error or a timeout calls it with a reason
 * instead, and emptying `done_` keeps a later event from calling it again.
 */
#include "platform/kwin/screen_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/unique_fd.h"

namespace wrenmoor::kwin {
namespace {

constexpr std::uint64_t CALL_TIMEOUT_US = 10'000'000;
constexpr Seconds WHOLE_TIMEOUT{10};
// The largest screenshot: 16384 pixels a side, 4 bytes each.
constexpr std::size_t MOST_BYTES = std::size_t{16384} * 16384 * 4;

struct Meta {
  std::uint32_t width = 0, height = 0, stride = 0, format = 0;
};

// One screenshot under way: KWin's answer and the pipe's bytes come in either
// order, and the first failure, or the timeout, ends it.
class Capture : public std::enable_shared_from_this<Capture> {
 public:
  Capture(dbus::BusThread& bus, UniqueFd pipe, std::function<void(Screenshot)> done)
      : bus_(bus), pipe_(std::move(pipe)), done_(std::move(done)) {}

  void begin() {
    // The watch and the timer each hold a reference, which keeps the object alive after
    // captureScreen returns.
    auto self = shared_from_this();
    watch_ = bus_.queue().watchReadable(pipe_.get(), [self] { self->readable(); });
    timeout_ = bus_.queue().postAfter(WHOLE_TIMEOUT, [self] { self->fail("KWin did not answer in time"); });
  }

  static int replied(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    // The reference made in captureScreen comes back as a bare pointer; owning it here frees it on
    // each way out.
    const std::unique_ptr<std::shared_ptr<Capture>> held(static_cast<std::shared_ptr<Capture>*>(userdata));
    Capture& self = **held;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
      self.fail(dbus::describe(error, 0));
      return 0;
    }
    if (!self.readMeta(reply)) {
      self.fail("KWin's screenshot answer has another shape");
      return 0;
    }
    self.replied_ = true;
    self.finishIfDone();
    return 0;
  }

  void fail(const std::string& why) {
    if (!done_) return;
    end();
    // The callback is taken out before it runs, so a failure reported from within it finds `done_`
    // empty. A moved-from std::function has no specified value, hence the explicit null.
    auto done = std::move(done_);
    done_ = nullptr;
    done(Screenshot{std::nullopt, why});
  }

 private:
  bool readMeta(sd_bus_message* reply) {
    if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return false;
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(reply, "s", &key) < 0 || key == nullptr) return false;
      const std::string_view name = key;
      // Keys this does not know are skipped, and one that is missing leaves its field at 0.
      std::uint32_t* into = name == "width"    ? &meta_.width
                            : name == "height" ? &meta_.height
                            : name == "stride" ? &meta_.stride
                            : name == "format" ? &meta_.format
                                               : nullptr;
      const int r = into != nullptr ? sd_bus_message_read(reply, "v", "u", into) : sd_bus_message_skip(reply, "v");
      if (r < 0 || sd_bus_message_exit_container(reply) < 0) return false;
    }
    return sd_bus_message_exit_container(reply) >= 0;
  }

  void readable() {
    unsigned char chunk[65536];
    // The pipe does not block, so this drains it until EAGAIN and returns to the loop; the size
    // limit is checked before a chunk is stored.
    for (;;) {
      const ssize_t n = ::read(pipe_.get(), chunk, sizeof chunk);
      if (n > 0) {
        if (bytes_.size() + static_cast<std::size_t>(n) > MOST_BYTES) return fail("KWin's screenshot is too large");
        bytes_.insert(bytes_.end(), chunk, chunk + n);
        continue;
      }
      if (n == 0) {
        // A pipe at its end stays readable, so the watch would fire over and over while the reply
        // is awaited.
        watch_.cancel();
        ended_ = true;
        return finishIfDone();
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return;
      return fail(std::string("cannot read KWin's screenshot: ") + std::strerror(errno));
    }
  }

  void finishIfDone() {
    if (!replied_ || !ended_ || !done_) return;
    end();
    auto image = fromQImageBytes(bytes_, static_cast<int>(meta_.width), static_cast<int>(meta_.height),
                                 static_cast<int>(meta_.stride), meta_.format);
    // The timer keeps this until it would have been due: the pixels go now.
    std::vector<unsigned char>().swap(bytes_);
    auto done = std::move(done_);
    done_ = nullptr;
    const bool read = image.has_value();
    done(Screenshot{std::move(image), read ? "" : "KWin's screenshot is of a size or format this cannot read"});
  }

  void end() {
    watch_.cancel();
    timeout_.cancel();
  }

  dbus::BusThread& bus_;
  UniqueFd pipe_;
  std::function<void(Screenshot)> done_;
  Cancellable watch_;
  Cancellable timeout_;
  Meta meta_;
  std::vector<unsigned char> bytes_;
  bool replied_ = false;
  bool ended_ = false;
};

}  // namespace

void captureScreen(dbus::BusThread& bus, const std::string& output, bool cursor, std::function<void(Screenshot)> done) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    return done(Screenshot{std::nullopt, std::string("cannot make a pipe: ") + std::strerror(errno)});
  UniqueFd readEnd(ends[0]);
  // Closed here once the message holds its own copy: KWin's end must be the
  // only writer left, or the pipe never ends.
  const UniqueFd writeEnd(ends[1]);
  sd_bus* b = bus.bus();
  sd_bus_message* made = nullptr;
  int r = sd_bus_message_new_method_call(b, &made, "org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                         "org.kde.KWin.ScreenShot2", "CaptureScreen");
  const dbus::Message message(made);
  // The 2 counts the dictionary's entries, and appending an `h` duplicates the descriptor into the
  // message.
  if (r >= 0)
    r = sd_bus_message_append(message.get(), "sa{sv}h", output.c_str(), 2, "native-resolution", "b", 1,
                              "include-cursor", "b", int{cursor}, writeEnd.get());
  if (r < 0) return done(Screenshot{std::nullopt, "cannot ask KWin for a screenshot: " + dbus::describe(nullptr, r)});
  auto capture = std::make_shared<Capture>(bus, std::move(readEnd), std::move(done));
  // sd-bus carries a single pointer, so a heap-held reference travels through it to `replied`.
  auto* held = new std::shared_ptr<Capture>(capture);
  r = sd_bus_call_async(b, nullptr, message.get(), &Capture::replied, held, CALL_TIMEOUT_US);
  if (r < 0) {
    // The callback will not run for a call that was not sent, so the reference is freed here.
    delete held;
    return capture->fail("cannot ask KWin for a screenshot: " + dbus::describe(nullptr, r));
  }
  capture->begin();
}

}  // namespace wrenmoor::kwin
