/*
 * Serves the D-Bus channel through which the KWin script gets its work. The script calls Poll, and
 * the call is held until a request is queued or the hold runs out; the answer carries a batch of
 * requests, each with a serial. Reply or Refuse then brings the serial back, which finds the
 * waiting callbacks in `pending_`, and Tell brings notices. The stage's operations go through
 * `request`, and a broken channel, a silent script or KWin leaving ends in `goneAway`, which fails
 * what is pending. No lock guards this state, so it belongs to the bus thread.
 */
#include "platform/kwin/script_companion.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "base/diagnostics.h"
#include "platform/kwin/bitmaps.h"
#include "platform/kwin/kde_settings.h"
#include "platform/kwin/kwin_scripting.h"
#include "platform/kwin/screen_capture.h"

namespace wrenmoor::kwin {
namespace {

// A held poll is answered before the script's own call times out (25
// seconds, Qt's default), so that no request ever goes into a poll the
// script has given up on.
constexpr Seconds POLL_HOLD{15};
// The hold timer normally answers a poll at 15 seconds. One found older than 18 means that timer
// ran late, so the poll gets an empty answer and the work waits for the next.
constexpr Seconds STALE_POLL{18};
// After an answered poll the script asks again at once; one that does not
// within this is gone (unloaded, or KWin stuck).
constexpr Seconds QUIET_LIMIT{10};
// Long enough for a frame read back from a busy KWin on software GL.
constexpr Seconds ANSWER_TIMEOUT{10};
// What one poll's answer carries at most: a few full-screen images.
constexpr std::size_t BATCH_BYTES = std::size_t{48} * 1024 * 1024;
constexpr std::array<std::string_view, 5> REFUSALS = {"InvalidArgs", "NoStage", "StageExists", "NotAllowed", "Failed"};

constexpr std::int64_t INT32_LOW = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t INT32_HIGH = std::numeric_limits<std::int32_t>::max();
// Numbers above int32 arrive as doubles, such as 3000000000 for a window, and wholeIn checks them
// against this bound, so the later casts to uint32 lose nothing.
constexpr std::int64_t UINT32_HIGH = std::numeric_limits<std::uint32_t>::max();

companion::Refusal shapeRefusal(const char* what) {
  return {"Failed", std::string("the KWin script answered ") + what + " of another shape"};
}

// The fields of a list item of `count` values, or nothing.
const std::vector<Item>* fields(const Item& item, std::size_t count) {
  // The exact count is what makes the callers' fixed indexes valid.
  const std::vector<Item>* list = item.list();
  return list != nullptr && list->size() == count ? list : nullptr;
}

// The ten values are positional: four texts, then x, y, width, height, scale and a flag. One of
// the wrong type voids the monitor.
std::optional<companion::Monitor> monitorOf(const Item& item) {
  const auto* f = fields(item, 10);
  if (f == nullptr) return std::nullopt;
  const std::vector<Item>& v = *f;
  const auto x = wholeIn(v[4], INT32_LOW, INT32_HIGH);
  const auto y = wholeIn(v[5], INT32_LOW, INT32_HIGH);
  const auto width = wholeIn(v[6], 1, INT32_HIGH);
  const auto height = wholeIn(v[7], 1, INT32_HIGH);
  const auto scale = finiteIn(v[8], 0.01, 100);
  if (v[0].text() == nullptr || v[1].text() == nullptr || v[2].text() == nullptr || v[3].text() == nullptr || !x ||
      !y || !width || !height || !scale || v[9].boolean() == nullptr)
    return std::nullopt;
  return companion::Monitor{*v[0].text(),
                            *v[1].text(),
                            *v[2].text(),
                            *v[3].text(),
                            {double(*x), double(*y), double(*width), double(*height)},
                            *scale,
                            *v[9].boolean()};
}

std::optional<companion::Window> windowOf(const Item& item) {
  const auto* f = fields(item, 10);
  if (f == nullptr) return std::nullopt;
  const std::vector<Item>& v = *f;
  const auto number = wholeIn(v[0], 0, UINT32_HIGH);
  const auto pid = wholeIn(v[1], 0, INT32_HIGH);
  const auto x = wholeIn(v[4], INT32_LOW, INT32_HIGH);
  const auto y = wholeIn(v[5], INT32_LOW, INT32_HIGH);
  const auto width = wholeIn(v[6], 0, INT32_HIGH);
  const auto height = wholeIn(v[7], 0, INT32_HIGH);
  if (!number || !pid || v[2].text() == nullptr || v[3].text() == nullptr || !x || !y || !width || !height ||
      v[8].boolean() == nullptr || v[9].boolean() == nullptr)
    return std::nullopt;
  return companion::Window{static_cast<std::uint32_t>(*number),
                           static_cast<pid_t>(*pid),
                           *v[2].text(),
                           *v[3].text(),
                           {double(*x), double(*y), double(*width), double(*height)},
                           *v[8].boolean(),
                           *v[9].boolean()};
}

// Expects a reply of exactly one value, a list. One unreadable item gives up the whole list, so a
// caller does not mistake a partial list for a full one; an empty list is a valid, empty result.
template <typename T, typename ReadOne>
std::optional<std::vector<T>> listOf(const std::vector<Item>& values, ReadOne readOne) {
  if (values.size() != 1 || values[0].list() == nullptr) return std::nullopt;
  std::vector<T> read;
  for (const Item& item : *values[0].list()) {
    auto one = readOne(item);
    if (!one) return std::nullopt;
    read.push_back(std::move(*one));
  }
  return read;
}

}  // namespace

ScriptCompanion::ScriptCompanion(dbus::BusThread& bus, std::string kwin) : bus_(bus), kwin_(std::move(kwin)) {}

// The timers' callbacks hold a bare `this`, so they are cancelled before the object goes. Requests
// still pending are dropped without their callbacks being called.
ScriptCompanion::~ScriptCompanion() {
  if (!unloadName_.empty() && !bus_.closed()) sendUnload(bus_.bus(), unloadName_);
  holdTimer_.cancel();
  quietTimer_.cancel();
  for (auto& [serial, pending] : pending_) pending.timeout.cancel();
}

std::unique_ptr<ScriptCompanion> ScriptCompanion::create(dbus::BusThread& bus, std::string kwin) {
  // Static, because sd-bus keeps a pointer to the table for as long as the object is registered.
  // Poll answers with an array of serial, method name and arguments.
  static const sd_bus_vtable table[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Poll", "", "a(isav)", &ScriptCompanion::onPoll, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Reply", "iav", "", &ScriptCompanion::onReply, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Refuse", "iss", "", &ScriptCompanion::onRefuse, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Tell", "sav", "", &ScriptCompanion::onTell, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  // The address is given to sd-bus and to the closed handler, so the object lives on the heap and
  // must not move.
  std::unique_ptr<ScriptCompanion> made(new ScriptCompanion(bus, std::move(kwin)));
  sd_bus* b = bus.bus();
  sd_bus_slot* slot = nullptr;
  if (const int r = sd_bus_add_object_vtable(b, &slot, CHANNEL_PATH, CHANNEL_INTERFACE, table, made.get()); r < 0) {
    diagnose("cannot offer the KWin script its channel: " + dbus::describe(nullptr, r));
    return nullptr;
  }
  made->object_.reset(slot);
  // KWin leaving the bus takes the script, and the stage, with it.
  if (const int r = sd_bus_add_match(b, &slot,
                                     "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                     "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.kde.KWin'",
                                     &ScriptCompanion::kwinOwnerChanged, made.get());
      r < 0) {
    diagnose("cannot follow KWin on the session bus: " + dbus::describe(nullptr, r));
    return nullptr;
  }
  made->kwinOwner_.reset(slot);
  // KDE tells of a changed setting, not of its value: the file is read again.
  if (const int r = sd_bus_add_match(
          b, &slot, "type='signal',path='/kdeglobals',interface='org.kde.kconfig.notify',member='ConfigChanged'",
          &ScriptCompanion::settingsChanged, made.get());
      r < 0) {
    diagnose("cannot follow KDE's settings: " + dbus::describe(nullptr, r));
    return nullptr;
  }
  made->settings_.reset(slot);
  // Read after the match is in place: a change before this read is seen by it, and one after it
  // brings a signal. The other order could miss a change.
  made->animations_ = kdeAnimates();
  ScriptCompanion* self = made.get();
  made->closed_ = bus.onClosed([self] { self->goneAway("the session bus closed"); });
  return made;
}

// Runs `arrived` at once if the script has already polled, otherwise on its first poll. There is
// one slot, so a second call before then replaces the first.
void ScriptCompanion::onArrival(std::function<void()> arrived) {
  if (arrived_) return arrived();
  arrival_ = std::move(arrived);
}

std::int32_t ScriptCompanion::nextSerial() {
  // Serials stay within a script's whole numbers, which reach the bus as int32.
  serial_ = serial_ == std::numeric_limits<std::int32_t>::max() ? 1 : serial_ + 1;
  return serial_;
}

// Queues a request and sends it at once if a poll is held. Either callback may run before this
// returns: `failed` when the script is gone or sending breaks the channel, `read` when a
// presentation is merged.
void ScriptCompanion::request(std::string method, std::vector<Argument> arguments, Reader read, Failure failed) {
  if (lost_) return failed({"Failed", "the KWin script is gone"});
  // Only the latest presentation matters: one still waiting takes the new values.
  if (method == "Present") {
    // The merged request keeps its serial, its place in the queue and its first caller's
    // callbacks, and the newer caller is told of success now. With opacity 0.2 waiting and 0.4
    // arriving, one request goes out with 0.4. One already handed to the script is no longer in
    // `waiting_` and is left alone.
    for (Request& waiting : waiting_) {
      if (waiting.method != "Present") continue;
      waiting.arguments = std::move(arguments);
      return read({});
    }
  }
  const std::int32_t serial = nextSerial();
  Pending pending{method, std::move(read), std::move(failed), {}};
  // The ten seconds start here, so time spent waiting for a poll counts too.
  pending.timeout = bus_.queue().postAfter(ANSWER_TIMEOUT, [this, serial] {
    const auto found = pending_.find(serial);
    if (found == pending_.end()) return;
    // Moved out and erased before the call, because the callback may make a new request and so
    // change `pending_`.
    const Failure failure = std::move(found->second.failed);
    const std::string asked = found->second.method;
    pending_.erase(found);
    failure({"Failed", "the KWin script did not answer " + asked + " in time"});
  });
  // Registered before answerPoll, which may send the request or, if sending fails, go through
  // goneAway and fail every entry in `pending_`, this one included.
  pending_.emplace(serial, std::move(pending));
  waiting_.push_back({serial, std::move(method), std::move(arguments)});
  answerPoll();
}

void ScriptCompanion::requestDone(std::string method, std::vector<Argument> arguments, companion::Done done) {
  // Made first: the other takes `done` away.
  Reader answered = [done](const std::vector<Item>&) { done(std::nullopt); };
  request(std::move(method), std::move(arguments), std::move(answered),
          [done = std::move(done)](companion::Refusal refusal) { done(std::move(refusal)); });
}

void ScriptCompanion::answerPoll() {
  if (!heldPoll_ || waiting_.empty()) return;
  if (bus_.queue().now() - heldSince_ > STALE_POLL) return answerEmpty();
  sd_bus_message* made = nullptr;
  int r = sd_bus_message_new_method_return(heldPoll_.get(), &made);
  const dbus::Message reply(made);
  if (r >= 0) r = sd_bus_message_open_container(made, 'a', "(isav)");
  std::size_t bytes = 0;
  std::size_t taken = 0;
  // Each request counts as 64 bytes plus its strings, which is where images are. With two pictures
  // of 30 MiB waiting, the first is taken, and the second would make 60, over the limit of 48, so
  // it waits for the next poll.
  for (; r >= 0 && taken < waiting_.size(); ++taken) {
    const Request& next = waiting_[taken];
    std::size_t size = 64;
    for (const Argument& a : next.arguments)
      if (const auto* s = std::get_if<std::string>(&a)) size += s->size();
    // At least one a batch, however large.
    if (taken > 0 && bytes + size > BATCH_BYTES) break;
    bytes += size;
    r = sd_bus_message_open_container(made, 'r', "isav");
    if (r >= 0) r = sd_bus_message_append(made, "is", next.serial, next.method.c_str());
    if (r >= 0) r = appendArguments(made, next.arguments);
    if (r >= 0) r = sd_bus_message_close_container(made);
  }
  if (r >= 0) r = sd_bus_message_close_container(made);
  if (r >= 0) r = sd_bus_send(nullptr, made, nullptr);
  if (r < 0) {
    diagnose("cannot hand the KWin script its work: " + dbus::describe(nullptr, r));
    return goneAway("the channel to the KWin script broke");
  }
  // Requests leave the queue only after the send succeeded, in the order they were queued; their
  // entries in `pending_` stay until an answer or the timeout.
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(taken));
  heldPoll_.reset();
  holdTimer_.cancel();
  startQuietWatch();
}

// Ends the held poll with an array of no requests, which frees the script to ask again before its
// own call times out. Does nothing when no poll is held, so onPoll can call it freely.
void ScriptCompanion::answerEmpty() {
  if (!heldPoll_) return;
  sd_bus_message* made = nullptr;
  int r = sd_bus_message_new_method_return(heldPoll_.get(), &made);
  const dbus::Message reply(made);
  if (r >= 0) r = sd_bus_message_append(made, "a(isav)", 0);
  if (r >= 0) r = sd_bus_send(nullptr, made, nullptr);
  heldPoll_.reset();
  holdTimer_.cancel();
  if (r < 0) return goneAway("the channel to the KWin script broke");
  startQuietWatch();
}

// Runs between an answered poll and the next one; onPoll stops it, so a poll being held does not
// count as silence.
void ScriptCompanion::startQuietWatch() {
  quietTimer_.cancel();
  quietTimer_ = bus_.queue().postAfter(QUIET_LIMIT, [this] { goneAway("the KWin script stopped asking for work"); });
}

void ScriptCompanion::goneAway(const std::string& why) {
  // Set before the callbacks run, so a request one of them makes fails at once instead of joining
  // a queue nobody serves. The exchange also makes later calls do nothing.
  if (std::exchange(lost_, true)) return;
  diagnose("the KWin script is gone: " + why);
  holdTimer_.cancel();
  quietTimer_.cancel();
  heldPoll_.reset();
  waiting_.clear();
  auto pending = std::exchange(pending_, {});
  for (auto& [serial, one] : pending) {
    one.timeout.cancel();
    one.failed({"Failed", "the KWin script is gone"});
  }
  if (events_.lost) events_.lost();
}

bool ScriptCompanion::fromKwin(sd_bus_message* m, sd_bus_error* error) const {
  const char* sender = sd_bus_message_get_sender(m);
  // The bus stamps each message with its sender's unique name, such as :1.23, and `kwin_` holds
  // the same kind of name. Another connection, including that of a restarted KWin, is refused.
  if (sender != nullptr && sender == kwin_) return true;
  sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "only KWin may call the stage's channel");
  return false;
}

int ScriptCompanion::onPoll(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<ScriptCompanion*>(userdata);
  if (!self->fromKwin(m, error)) return -EACCES;
  if (self->lost_) return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "this stage's channel is closed");
  // A new poll while one is held: the script gave the old one up.
  self->answerEmpty();
  // Comes after answerEmpty, which starts the quiet watch when it ends an older poll.
  self->quietTimer_.cancel();
  // The reference keeps the call alive after this returns, since its answer is sent later from
  // answerPoll or answerEmpty; returning 1 tells sd-bus that it is handled.
  self->heldPoll_.reset(sd_bus_message_ref(m));
  self->heldSince_ = self->bus_.queue().now();
  self->holdTimer_ = self->bus_.queue().postAfter(POLL_HOLD, [self] { self->answerEmpty(); });
  // The first poll is the sign that the script runs. The callback is taken out as it is called, so
  // later polls do not repeat it.
  if (!std::exchange(self->arrived_, true) && self->arrival_) std::exchange(self->arrival_, nullptr)();
  self->answerPoll();
  return 1;
}

int ScriptCompanion::onReply(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<ScriptCompanion*>(userdata);
  if (!self->fromKwin(m, error)) return -EACCES;
  std::int32_t serial = 0;
  if (sd_bus_message_read(m, "i", &serial) < 0)
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "a serial is wanted");
  const auto values = readItems(m);
  if (!values) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "values of another kind or too many");
  const auto found = self->pending_.find(serial);
  // An answer to a request that timed out, or to none: nobody waits for it.
  if (found != self->pending_.end()) {
    // Taken out of the map before `read` runs, as `read` may queue another request; cancelling the
    // timer keeps `failed` from following.
    Pending pending = std::move(found->second);
    self->pending_.erase(found);
    pending.timeout.cancel();
    pending.read(*values);
  }
  return sd_bus_reply_method_return(m, "");
}

int ScriptCompanion::onRefuse(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<ScriptCompanion*>(userdata);
  if (!self->fromKwin(m, error)) return -EACCES;
  std::int32_t serial = 0;
  const char* name = nullptr;
  const char* message = nullptr;
  if (sd_bus_message_read(m, "iss", &serial, &name, &message) < 0)
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "a serial, a name and a message are wanted");
  const auto found = self->pending_.find(serial);
  if (found != self->pending_.end()) {
    Pending pending = std::move(found->second);
    self->pending_.erase(found);
    pending.timeout.cancel();
    const std::string_view named = name;
    // A name such as "TypeError" is not in the list and becomes "Failed", while the script's
    // message is still passed on through cutText.
    const bool known = std::ranges::find(REFUSALS, named) != REFUSALS.end();
    pending.failed({known ? std::string(named) : "Failed", cutText(message)});
  }
  return sd_bus_reply_method_return(m, "");
}

int ScriptCompanion::onTell(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<ScriptCompanion*>(userdata);
  if (!self->fromKwin(m, error)) return -EACCES;
  const char* what = nullptr;
  if (sd_bus_message_read(m, "s", &what) < 0)
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "a notice's name is wanted");
  const auto args = readItems(m);
  if (!args) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "values of another kind or too many");
  // Answered first: the script sends its next frame notice only once this one is.
  const int r = sd_bus_reply_method_return(m, "");
  if (!self->lost_) self->told(what, *args);
  return r;
}

// Unknown notices are ignored, and so is a StageEnded without exactly one text. A handler that is
// not set is skipped.
void ScriptCompanion::told(const std::string& what, const std::vector<Item>& args) {
  const companion::Events& on = events_;
  if (what == "Frame") {
    if (on.frame) on.frame();
  } else if (what == "WindowsChanged") {
    if (on.windowsChanged) on.windowsChanged();
  } else if (what == "MonitorsChanged") {
    if (on.monitorsChanged) on.monitorsChanged();
  } else if (what == "StageEnded") {
    const std::string* why = args.size() == 1 ? args[0].text() : nullptr;
    if (why != nullptr && on.stageEnded) on.stageEnded(*why);
  }
}

int ScriptCompanion::kwinOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<ScriptCompanion*>(userdata);
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
  // The old owner is compared, so a restart counts as a loss even when a new KWin already owns the
  // name: the script went with the old one.
  if (before != nullptr && self->kwin_ == before) self->goneAway("KWin left the session bus");
  return 0;
}

int ScriptCompanion::settingsChanged(sd_bus_message*, void* userdata, sd_bus_error*) {
  auto* self = static_cast<ScriptCompanion*>(userdata);
  const bool animations = kdeAnimates();
  // Any change to kdeglobals brings this signal. A factor going from 1 to 0.5 changes nothing
  // here; going from 0.5 to 0 is reported as false.
  if (animations == self->animations_) return 0;
  self->animations_ = animations;
  if (self->events_.animationsChanged) self->events_.animationsChanged(animations);
  return 0;
}

void ScriptCompanion::hello(std::function<void(companion::Answer<companion::Hello>)> done) {
  request(
      "Hello", {},
      [this, done](const std::vector<Item>& v) {
        // The size is checked before v[1] is touched; a negative or fractional protocol number is
        // refused as another shape.
        const auto protocol = v.size() == 2 ? wholeIn(v[1], 0, UINT32_HIGH) : std::nullopt;
        if (v.size() != 2 || v[0].text() == nullptr || !protocol) return done(shapeRefusal("Hello"));
        // The script cannot read KDE's settings; the program does.
        done(companion::Hello{*v[0].text(), static_cast<std::uint32_t>(*protocol), animations_});
      },
      [done](companion::Refusal refusal) { done(std::move(refusal)); });
}

void ScriptCompanion::monitors(std::function<void(companion::Answer<std::vector<companion::Monitor>>)> done) {
  request(
      "Monitors", {},
      [done](const std::vector<Item>& v) {
        auto monitors = listOf<companion::Monitor>(v, monitorOf);
        if (!monitors) return done(shapeRefusal("Monitors"));
        done(std::move(*monitors));
      },
      [done](companion::Refusal refusal) { done(std::move(refusal)); });
}

void ScriptCompanion::windows(std::function<void(companion::Answer<std::vector<companion::Window>>)> done) {
  request(
      "Windows", {},
      [done](const std::vector<Item>& v) {
        auto windows = listOf<companion::Window>(v, windowOf);
        if (!windows) return done(shapeRefusal("Windows"));
        done(std::move(*windows));
      },
      [done](companion::Refusal refusal) { done(std::move(refusal)); });
}

void ScriptCompanion::createStage(const std::string& connector, bool hidden,
                                  std::function<void(companion::Answer<std::uint32_t>)> done) {
  request(
      "CreateStage", {connector, hidden},
      [done](const std::vector<Item>& v) {
        const auto panel = v.size() == 1 ? wholeIn(v[0], 0, UINT32_HIGH) : std::nullopt;
        if (!panel) return done(shapeRefusal("CreateStage"));
        done(static_cast<std::uint32_t>(*panel));
      },
      [done](companion::Refusal refusal) { done(std::move(refusal)); });
}

void ScriptCompanion::setVisible(bool shown, companion::Done done) {
  requestDone("SetVisible", {shown}, std::move(done));
}

void ScriptCompanion::setThrough(bool through, companion::Done done) {
  requestDone("SetThrough", {through}, std::move(done));
}

void ScriptCompanion::setPointerImage(companion::Pixels image, double density, companion::Done done) {
  // The pixels travel as text inside a data URL. Ones that cannot be encoded are refused here,
  // before a request is made, so `done` runs at once.
  auto url = bmpDataUrl(image);
  if (!url) return done(companion::Refusal{"InvalidArgs", "the pointer's pixels cannot be read"});
  requestDone("SetPointerImage", {std::move(*url), std::int32_t{image.width}, std::int32_t{image.height}, density},
              std::move(done));
}

void ScriptCompanion::present(const companion::Presentation& v, companion::Done done) {
  // The script gets these by position, so their order is part of the protocol. Calls coming faster
  // than polls are merged in `request`.
  requestDone("Present",
              {v.night, v.picture.x, v.picture.y, v.picture.width, v.picture.height, v.pictureOpacity, v.pointerShown,
               v.pointerAt.x, v.pointerAt.y, v.settled},
              std::move(done));
}

void ScriptCompanion::setPicture(companion::Pixels image, companion::Done done) {
  auto url = bmpDataUrl(image);
  if (!url) return done(companion::Refusal{"InvalidArgs", "the picture's pixels cannot be read"});
  requestDone("SetPicture", {std::move(*url), std::int32_t{image.width}, std::int32_t{image.height}}, std::move(done));
}

void ScriptCompanion::startMirror(const std::vector<std::uint32_t>& excluded, companion::Done done) {
  // The braces make one argument that holds the whole list, not one argument for each number.
  requestDone("StartMirror", {excluded}, std::move(done));
}

void ScriptCompanion::setExcluded(const std::vector<std::uint32_t>& excluded, companion::Done done) {
  requestDone("SetExcluded", {excluded}, std::move(done));
}

void ScriptCompanion::stopMirror(companion::Done done) { requestDone("StopMirror", {}, std::move(done)); }

// `memory` is captured as a plain number that nothing here keeps open, so the caller has to keep
// it valid until `done` runs. The file is written after the checks, so a malformed answer leaves
// it untouched.
void ScriptCompanion::readFrame(int memory, int width, int height,
                                std::function<void(companion::Answer<companion::Written>)> done) {
  request(
      "ReadFrame", {std::int32_t{width}, std::int32_t{height}},
      [memory, width, height, done](const std::vector<Item>& v) {
        const std::vector<Item>* excluded = v.size() == 4 ? v[2].list() : nullptr;
        const std::string* url = v.size() == 4 ? v[3].text() : nullptr;
        if (excluded == nullptr || url == nullptr) return done(shapeRefusal("ReadFrame"));
        companion::Written written;
        for (const Item& number : *excluded) {
          const auto id = wholeIn(number, 0, UINT32_HIGH);
          if (!id) return done(shapeRefusal("ReadFrame"));
          written.excluded.push_back(static_cast<std::uint32_t>(*id));
        }
        const auto image = readBmpDataUrl(*url);
        // The size has to match exactly: asked for 1920 by 1080, a frame of 1280 by 720 is
        // refused, not scaled.
        if (!image || image->width != width || image->height != height)
          return done(companion::Refusal{"Failed", "the KWin script's frame is not an image of the size asked"});
        const auto wrote = writeRgba(*image, memory);
        if (!wrote) return done(companion::Refusal{"InvalidArgs", "the frame's memory file cannot be written"});
        written.width = wrote->width;
        written.height = wrote->height;
        written.stride = wrote->stride;
        done(std::move(written));
      },
      [done](companion::Refusal refusal) { done(std::move(refusal)); });
}

void ScriptCompanion::readScreen(int memory, bool cursor,
                                 std::function<void(companion::Answer<companion::Written>)> done) {
  // The script says whether the user can see that the screen is read, and
  // which output is the stage's; the pixels come from KWin itself.
  request(
      "ReadScreen", {cursor},
      [this, memory, cursor, done](const std::vector<Item>& v) {
        const std::string* output = v.size() == 1 ? v[0].text() : nullptr;
        if (output == nullptr) return done(shapeRefusal("ReadScreen"));
        // The script's request is finished by now, so goneAway no longer fails it, and the capture
        // has its own ten-second limit. This callback does not use the companion, which may be
        // gone when the pixels come.
        captureScreen(bus_, *output, cursor, [memory, done](Screenshot shot) {
          if (!shot.image) return done(companion::Refusal{"Failed", shot.why});
          const auto wrote = writeRgba(*shot.image, memory);
          if (!wrote) return done(companion::Refusal{"InvalidArgs", "the screenshot's memory file cannot be written"});
          done(*wrote);
        });
      },
      [done](companion::Refusal refusal) { done(std::move(refusal)); });
}

void ScriptCompanion::endStage(companion::Done done) { requestDone("EndStage", {}, std::move(done)); }

}  // namespace wrenmoor::kwin
