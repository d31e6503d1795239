#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/task_queue.h"
#include "platform/companion/companion.h"
#include "platform/dbus/bus.h"
#include "platform/dbus/bus_thread.h"
#include "platform/kwin/channel_values.h"

namespace wrenmoor::kwin {

inline constexpr const char* CHANNEL_PATH = "/org/wrenmoor/Stage";
inline constexpr const char* CHANNEL_INTERFACE = "org.wrenmoor.Stage1.Channel";

// The KWin script, reached the other way round: a KWin script calls D-Bus
// methods but can export none, so the program exports the channel's object on
// its own connection and the script asks it for work (companions/PROTOCOL.md,
// "The KWin channel"). Requests wait for the script's next poll, which the
// program holds until there is work or for 15 seconds; the script answers
// each request, and tells what changed, with calls of its own. Only KWin's own
// connection may call the object. Bus thread only.
class ScriptCompanion final : public companion::Companion {
 public:
  // Exports the channel on `bus` for `kwin`, the unique name of the connection
  // that owns org.kde.KWin, and follows KWin and KDE's animation setting.
  // Null, with a reason on stderr, when the bus refuses.
  static std::unique_ptr<ScriptCompanion> create(dbus::BusThread& bus, std::string kwin);
  ~ScriptCompanion() override;
  ScriptCompanion(const ScriptCompanion&) = delete;
  ScriptCompanion& operator=(const ScriptCompanion&) = delete;

  // `arrived` runs at the script's first poll: it is loaded and running.
  void onArrival(std::function<void()> arrived);
  // When destroyed (the program's orderly end), asks KWin to unload the
  // script loaded as `name`.
  void unloadWhenDestroyed(std::string name) { unloadName_ = std::move(name); }

  void listen(companion::Events events) override { events_ = std::move(events); }
  void hello(std::function<void(companion::Answer<companion::Hello>)> done) override;
  void monitors(std::function<void(companion::Answer<std::vector<companion::Monitor>>)> done) override;
  void windows(std::function<void(companion::Answer<std::vector<companion::Window>>)> done) override;
  void createStage(const std::string& connector, bool hidden,
                   std::function<void(companion::Answer<std::uint32_t>)> done) override;
  void setVisible(bool shown, companion::Done done) override;
  void setThrough(bool through, companion::Done done) override;
  void setPointerImage(companion::Pixels image, double density, companion::Done done) override;
  void present(const companion::Presentation& values, companion::Done done) override;
  void setPicture(companion::Pixels image, companion::Done done) override;
  void startMirror(const std::vector<std::uint32_t>& excluded, companion::Done done) override;
  void setExcluded(const std::vector<std::uint32_t>& excluded, companion::Done done) override;
  void stopMirror(companion::Done done) override;
  void readFrame(int memory, int width, int height,
                 std::function<void(companion::Answer<companion::Written>)> done) override;
  void readScreen(int memory, bool cursor, std::function<void(companion::Answer<companion::Written>)> done) override;
  void endStage(companion::Done done) override;

 private:
  // What turns an answer's values into what a caller waits for.
  using Reader = std::function<void(const std::vector<Item>& values)>;
  using Failure = std::function<void(companion::Refusal)>;

  struct Request {
    std::int32_t serial = 0;
    std::string method;
    std::vector<Argument> arguments;
  };
  struct Pending {
    std::string method;
    Reader read;
    Failure failed;
    Cancellable timeout;
  };

  ScriptCompanion(dbus::BusThread& bus, std::string kwin);

  // Queues `method` for the script; `read` takes its answer, `failed` a
  // refusal, a script that does not answer in time, or one that is gone.
  void request(std::string method, std::vector<Argument> arguments, Reader read, Failure failed);
  // The same for a request that answers nothing.
  void requestDone(std::string method, std::vector<Argument> arguments, companion::Done done);
  // Answers the held poll with what waits; nothing when there is no poll or no work.
  void answerPoll();
  // Answers the held poll with no work: the script asks again at once.
  void answerEmpty();
  void startQuietWatch();
  void goneAway(const std::string& why);
  std::int32_t nextSerial();

  // The object's methods, as the script calls them.
  bool fromKwin(sd_bus_message* m, sd_bus_error* error) const;
  static int onPoll(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int onReply(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int onRefuse(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int onTell(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int kwinOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int settingsChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);
  void told(const std::string& what, const std::vector<Item>& args);

  dbus::BusThread& bus_;
  const std::string kwin_;
  companion::Events events_;
  dbus::Slot object_;
  dbus::Slot kwinOwner_;
  dbus::Slot settings_;
  Subscription closed_;
  dbus::Message heldPoll_;  // the script's poll, unanswered
  TimePoint heldSince_{};
  Cancellable holdTimer_;
  Cancellable quietTimer_;  // runs while no poll is held: the script must ask again soon
  std::deque<Request> waiting_;
  std::map<std::int32_t, Pending> pending_;  // sent or waiting, by serial
  std::int32_t serial_ = 0;
  std::function<void()> arrival_;
  bool arrived_ = false;
  bool lost_ = false;
  bool animations_ = true;
  std::string unloadName_;
};

}  // namespace wrenmoor::kwin
