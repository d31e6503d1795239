/*
 * Turns a stage interface into asynchronous D-Bus calls to an object that GNOME Shell hosts, and
 * that object's signals into callbacks. The public request methods go through call, some by way of
 * callDone: it builds a message, sends it with a heap-allocated Pending as userdata and returns.
 * When the answer comes, replied takes the Pending back and runs either its reader or its failure
 * callback. Signals come in separately, through the matches made in create, and end in the
 * callbacks held in events_, which may be unset.
 */
#include "platform/gnome/shell_companion.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "base/diagnostics.h"

namespace wrenmoor::gnome {
namespace {

constexpr const char* SHELL = "org.gnome.Shell";
constexpr const char* PATH = "/org/wrenmoor/Stage";
constexpr const char* INTERFACE = "org.wrenmoor.Stage1";
constexpr std::string_view ERRORS = "org.wrenmoor.Stage1.Error.";
// Long enough for a frame read back from a busy shell on software GL.
constexpr std::uint64_t CALL_TIMEOUT_US = 10'000'000;

// Covers both ways a call fails: an error reply, described by its own name and message, or a
// negative errno from a call that never went out. An error that is set wins, and result is then
// ignored.
companion::Refusal refusalOf(const sd_bus_error* error, int result) {
  if (error != nullptr && sd_bus_error_is_set(error)) {
    std::string_view name = error->name != nullptr ? error->name : "";
    // The prefix goes so that callers see the extension's own short names:
    // "org.wrenmoor.Stage1.Error.Busy" would become "Busy". Errors from elsewhere, such as
    // "org.freedesktop.DBus.Error.NoReply", keep their full name and so cannot be mistaken for one
    // of those.
    if (name.starts_with(ERRORS)) name.remove_prefix(ERRORS.size());
    return {std::string(name), error->message != nullptr ? error->message : ""};
  }
  return {"Failed", dbus::describe(nullptr, result)};
}

int appendIds(sd_bus_message* m, const std::vector<std::uint32_t>& ids) {
  // sd-bus wants the size in bytes, not elements: three ids are 12 bytes. An empty list has size 0
  // and goes out as an empty array.
  return sd_bus_message_append_array(m, 'u', ids.data(), ids.size() * sizeof(std::uint32_t));
}

int readIds(sd_bus_message* m, std::vector<std::uint32_t>& ids) {
  const void* data = nullptr;
  std::size_t size = 0;
  // On success data points into the message's own memory, so the ids must be copied out while the
  // message is alive.
  const int r = sd_bus_message_read_array(m, 'u', &data, &size);
  if (r < 0) return r;
  ids.resize(size / sizeof(std::uint32_t));
  // memcpy must not be given a null pointer even for zero bytes, which an empty vector may hand
  // out.
  if (!ids.empty()) std::memcpy(ids.data(), data, ids.size() * sizeof(std::uint32_t));
  return r;
}

// Reads a reply of structs with `read`, which takes one struct's fields.
template <typename T, typename ReadOne>
std::optional<std::vector<T>> readArray(sd_bus_message* m, const char* contents, ReadOne readOne) {
  // The contents string must match the element type on the wire. If it does not, entering fails
  // and the answer counts as unreadable.
  if (sd_bus_message_enter_container(m, 'a', contents) < 0) return std::nullopt;
  std::vector<T> items;
  for (;;) {
    T item;
    const int r = readOne(m, item);
    if (r < 0) return std::nullopt;
    // sd_bus_message_read gives 0 at the end of the container, so zero ends the loop normally. An
    // array without elements therefore yields an empty vector, not nullopt.
    if (r == 0) break;
    items.push_back(std::move(item));
  }
  // Leaves the array, so that fields after it could be read next.
  if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
  return items;
}

}  // namespace

// The matches and the closed callback keep the object's address as a plain pointer, so it is built
// on the heap first and must not move. listen can be called later, because handlers look at
// events_ when they run.
std::unique_ptr<ShellCompanion> ShellCompanion::create(dbus::BusThread& bus) {
  std::unique_ptr<ShellCompanion> made(new ShellCompanion(bus));
  sd_bus* b = bus.bus();
  sd_bus_slot* slot = nullptr;
  // The null member name matches every signal of the interface; signalled sorts them by name
  // afterwards.
  if (const int r = sd_bus_match_signal(b, &slot, SHELL, PATH, INTERFACE, nullptr, &signalled, made.get()); r < 0) {
    diagnose("cannot follow the GNOME Shell extension's signals: " + dbus::describe(nullptr, r));
    return nullptr;
  }
  // Stored at once because the next match reuses the same slot variable. A match made with a slot
  // lasts as long as that slot is referenced.
  made->signals_.reset(slot);
  // The shell leaving the bus takes the extension, and the stage, with it.
  if (const int r =
          sd_bus_add_match(b, &slot,
                           "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                           "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.gnome.Shell'",
                           &ownerChanged, made.get());
      r < 0) {
    diagnose("cannot follow GNOME Shell on the session bus: " + dbus::describe(nullptr, r));
    return nullptr;
  }
  made->owner_.reset(slot);
  ShellCompanion* self = made.get();
  // A closed connection is reported as the same lost event as the shell leaving the bus, so a
  // listener needs one handler for both.
  made->closed_ = bus.onClosed([self] {
    if (self->events_.lost) self->events_.lost();
  });
  return made;
}

// append runs before this returns, so it may capture the caller's arguments by reference. read and
// failed outlive the call and must hold what they need by value. failed can run before this
// returns, when the message cannot be built or sent; otherwise the outcome comes later through
// replied.
void ShellCompanion::call(const char* method, const std::function<int(sd_bus_message*)>& append, Reader read,
                          const Failure& failed) {
  sd_bus* b = bus_.bus();
  sd_bus_message* made = nullptr;
  int r = sd_bus_message_new_method_call(b, &made, SHELL, PATH, INTERFACE, method);
  const dbus::Message message(made);
  // An empty append means a method without arguments. When creation failed, made is not usable,
  // hence the test of r first.
  if (r >= 0 && append) r = append(made);
  if (r >= 0) {
    // From a successful send on, the Pending belongs to the callback, and replied frees it. When
    // sending fails the callback will not run, so it is freed here instead.
    auto* pending = new Pending{this, std::move(read), failed};
    // With no slot requested, the pending call is tied to the connection and not to this object,
    // and replied works from the Pending alone. When the timeout passes, sd-bus delivers an error
    // reply, so a silent shell also ends in failed.
    r = sd_bus_call_async(b, nullptr, made, &replied, pending, CALL_TIMEOUT_US);
    if (r >= 0) return;
    delete pending;
  }
  failed(refusalOf(nullptr, r));
}

// For methods whose success carries no data: the reply's contents are ignored, and done gets
// nullopt for success or the refusal. Both lambdas hold their own copy of done, as one of them
// runs after this has returned.
void ShellCompanion::callDone(const char* method, const std::function<int(sd_bus_message*)>& append,
                              const companion::Done& done) {
  call(
      method, append, [done](sd_bus_message*) { done(std::nullopt); },
      [done](companion::Refusal refusal) { done(std::move(refusal)); });
}

int ShellCompanion::replied(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  // Takes ownership back from the userdata, so the Pending is freed on either return, after its
  // callback has run.
  const std::unique_ptr<Pending> pending(static_cast<Pending*>(userdata));
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    // The result is 0 because the error is set and refusalOf does not look at it.
    pending->failed(refusalOf(error, 0));
    return 0;
  }
  pending->read(reply);
  return 0;
}

// Unknown signal names are ignored, and so are known ones whose callback is unset.
int ShellCompanion::signalled(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* self = static_cast<ShellCompanion*>(userdata);
  const companion::Events& on = self->events_;
  const std::string_view member = sd_bus_message_get_member(message);
  if (member == "Frame") {
    if (on.frame) on.frame();
  } else if (member == "WindowsChanged") {
    if (on.windowsChanged) on.windowsChanged();
  } else if (member == "MonitorsChanged") {
    if (on.monitorsChanged) on.monitorsChanged();
  } else if (member == "AnimationsChanged") {
    // sd-bus stores a boolean "b" as an int, so a bool variable here would be overrun.
    int animations = 1;
    if (sd_bus_message_read(message, "b", &animations) >= 0 && on.animationsChanged) on.animationsChanged(animations);
  } else if (member == "StageEnded") {
    const char* why = nullptr;
    // The text belongs to the message and is valid only until this handler returns. A signal whose
    // argument is not a string is dropped.
    if (sd_bus_message_read(message, "s", &why) >= 0 && on.stageEnded) on.stageEnded(why);
  }
  // Zero lets sd-bus go on offering the message to other handlers; a positive value would stop it.
  return 0;
}

// The match filters on arg0, so the name read here is the shell's and needs no check.
int ShellCompanion::ownerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* self = static_cast<ShellCompanion*>(userdata);
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0) return 0;
  // Any change of owner: the extension that held the stage is gone.
  if (before != nullptr && *before != '\0' && self->events_.lost) self->events_.lost();
  return 0;
}

void ShellCompanion::hello(std::function<void(companion::Answer<companion::Hello>)> done) {
  call(
      "Hello", nullptr,
      [done](sd_bus_message* reply) {
        const char* version = nullptr;
        std::uint32_t protocol = 0;
        int animations = 1;
        // A reply that does not fit the signature becomes a refusal, so the caller still gets an
        // answer. The version string points into the reply and must be used before it is released.
        if (sd_bus_message_read(reply, "sub", &version, &protocol, &animations) < 0)
          return done(companion::Refusal{"Failed", "an answer of another shape"});
        done(companion::Hello{version, protocol, animations != 0});
      },
      [done](companion::Refusal refusal) { done(std::move(refusal)); });
}

void ShellCompanion::monitors(std::function<void(companion::Answer<std::vector<companion::Monitor>>)> done) {
  call(
      "Monitors", nullptr,
      [done](sd_bus_message* reply) {
        // The array's contents and the read below spell out the same struct signature; a change to
        // one needs the same change to the other and to the variables passed.
        auto monitors =
            readArray<companion::Monitor>(reply, "(ssssiiiidb)", [](sd_bus_message* m, companion::Monitor& monitor) {
              const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serial = nullptr;
              int x = 0, y = 0, width = 0, height = 0, logical = 1;
              double scale = 1;
              const int r = sd_bus_message_read(m, "(ssssiiiidb)", &connector, &vendor, &product, &serial, &x, &y,
                                                &width, &height, &scale, &logical);
              // At the end of the array r is 0 and the string pointers are still null, so the
              // monitor is filled only after a struct was really read.
              if (r > 0)
                monitor = {
                    connector, vendor,      product, serial, {double(x), double(y), double(width), double(height)},
                    scale,     logical != 0};
              return r;
            });
        // An empty list is a valid answer and goes to done as such; only an unreadable one is
        // refused.
        if (!monitors) return done(companion::Refusal{"Failed", "an answer of another shape"});
        done(std::move(*monitors));
      },
      [done](companion::Refusal refusal) { done(std::move(refusal)); });
}

void ShellCompanion::windows(std::function<void(companion::Answer<std::vector<companion::Window>>)> done) {
  call(
      "Windows", nullptr,
      [done](sd_bus_message* reply) {
        auto windows =
            readArray<companion::Window>(reply, "(uussiiiibb)", [](sd_bus_message* m, companion::Window& window) {
              // The process id travels unsigned and is cast to pid_t below. The two flags are ints
              // because sd-bus writes booleans that way.
              std::uint32_t number = 0, pid = 0;
              const char *title = nullptr, *app = nullptr;
              int x = 0, y = 0, width = 0, height = 0, above = 0, onScreen = 0;
              const int r = sd_bus_message_read(m, "(uussiiiibb)", &number, &pid, &title, &app, &x, &y, &width, &height,
                                                &above, &onScreen);
              if (r > 0)
                window = {number,
                          static_cast<pid_t>(pid),
                          title,
                          app,
                          {double(x), double(y), double(width), double(height)},
                          above != 0,
                          onScreen != 0};
              return r;
            });
        if (!windows) return done(companion::Refusal{"Failed", "an answer of another shape"});
        done(std::move(*windows));
      },
      [done](companion::Refusal refusal) { done(std::move(refusal)); });
}

void ShellCompanion::createStage(const std::string& connector, bool hidden,
                                 std::function<void(companion::Answer<std::uint32_t>)> done) {
  // Capturing connector by reference is fine here: the arguments are added before call returns,
  // while done is copied for the later reply.
  call(
      "CreateStage", [&](sd_bus_message* m) { return sd_bus_message_append(m, "sb", connector.c_str(), int{hidden}); },
      [done](sd_bus_message* reply) {
        std::uint32_t panel = 0;
        if (sd_bus_message_read(reply, "u", &panel) < 0)
          return done(companion::Refusal{"Failed", "an answer of another shape"});
        done(panel);
      },
      [done](companion::Refusal refusal) { done(std::move(refusal)); });
}

void ShellCompanion::setVisible(bool shown, companion::Done done) {
  callDone(
      "SetVisible", [shown](sd_bus_message* m) { return sd_bus_message_append(m, "b", int{shown}); }, done);
}

void ShellCompanion::setThrough(bool through, companion::Done done) {
  callDone(
      "SetThrough", [through](sd_bus_message* m) { return sd_bus_message_append(m, "b", int{through}); }, done);
}

void ShellCompanion::setPointerImage(companion::Pixels image, double density, companion::Done done) {
  callDone(
      "SetPointerImage",
      [&image, density](sd_bus_message* m) {
        // "h" passes a file descriptor. sd-bus duplicates it when it is appended, so image may
        // close its own as soon as this method returns, even if the message is still queued.
        return sd_bus_message_append(m, "hiiid", image.memory.get(), image.width, image.height, image.stride, density);
      },
      done);
}

void ShellCompanion::present(const companion::Presentation& v, companion::Done done) {
  callDone(
      "Present",
      [&v](sd_bus_message* m) {
        // These are C varargs, which are not converted to fit the signature: the order and type of
        // the values must follow it exactly, with booleans passed as int.
        return sd_bus_message_append(m, "(ddddddbddb)", v.night, v.picture.x, v.picture.y, v.picture.width,
                                     v.picture.height, v.pictureOpacity, int{v.pointerShown}, v.pointerAt.x,
                                     v.pointerAt.y, int{v.settled});
      },
      done);
}

void ShellCompanion::setPicture(companion::Pixels image, companion::Done done) {
  callDone(
      "SetPicture",
      [&image](sd_bus_message* m) {
        // The descriptor is duplicated here too, so image need not outlive this method.
        return sd_bus_message_append(m, "hiii", image.memory.get(), image.width, image.height, image.stride);
      },
      done);
}

void ShellCompanion::startMirror(const std::vector<std::uint32_t>& excluded, companion::Done done) {
  // The ids are copied into the message before this returns, so the caller may change or drop its
  // list right away.
  callDone(
      "StartMirror", [&excluded](sd_bus_message* m) { return appendIds(m, excluded); }, done);
}

void ShellCompanion::setExcluded(const std::vector<std::uint32_t>& excluded, companion::Done done) {
  callDone(
      "SetExcluded", [&excluded](sd_bus_message* m) { return appendIds(m, excluded); }, done);
}

void ShellCompanion::stopMirror(companion::Done done) { callDone("StopMirror", nullptr, done); }

// The pixels do not travel in the reply: the shell is given the descriptor, and answers with the
// size, stride and excluded ids. The caller's own descriptor stays open and stays the caller's.
void ShellCompanion::readFrame(int memory, int width, int height,
                               std::function<void(companion::Answer<companion::Written>)> done) {
  call(
      "ReadFrame",
      [memory, width, height](sd_bus_message* m) { return sd_bus_message_append(m, "hii", memory, width, height); },
      [done](sd_bus_message* reply) {
        companion::Written written;
        // Reading moves forward through the message, so the three numbers must be taken before the
        // ids that follow them.
        if (sd_bus_message_read(reply, "iii", &written.width, &written.height, &written.stride) < 0 ||
            readIds(reply, written.excluded) < 0)
          return done(companion::Refusal{"Failed", "an answer of another shape"});
        done(std::move(written));
      },
      [done](companion::Refusal refusal) { done(std::move(refusal)); });
}

void ShellCompanion::readScreen(int memory, bool cursor,
                                std::function<void(companion::Answer<companion::Written>)> done) {
  call(
      "ReadScreen", [memory, cursor](sd_bus_message* m) { return sd_bus_message_append(m, "hb", memory, int{cursor}); },
      [done](sd_bus_message* reply) {
        // This reply has no id list, so written.excluded keeps its default.
        companion::Written written;
        if (sd_bus_message_read(reply, "iii", &written.width, &written.height, &written.stride) < 0)
          return done(companion::Refusal{"Failed", "an answer of another shape"});
        done(std::move(written));
      },
      [done](companion::Refusal refusal) { done(std::move(refusal)); });
}

void ShellCompanion::endStage(companion::Done done) { callDone("EndStage", nullptr, done); }

}  // namespace wrenmoor::gnome
