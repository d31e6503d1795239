#include "platform/kwin/kwin_platform.h"

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/diagnostics.h"
#include "platform/dbus/bus.h"
#include "platform/kwin/kwin_scripting.h"
#include "platform/kwin/script_companion.h"
#include "platform/kwin/script_files.h"

namespace wrenmoor::kwin {

using companion::Unavailable;

namespace {

// KWin compiles and starts a script in well under a second, even on software GL.
constexpr auto ARRIVAL_WAIT = std::chrono::seconds(5);

struct Loaded {
  std::unique_ptr<ScriptCompanion> companion;
  std::optional<ScriptCopy> copy;
  std::string why;
};

Loaded load(dbus::BusThread& bus, const std::filesystem::path& source, const std::string& name,
            const std::shared_ptr<std::promise<void>>& arrived) {
  Loaded loaded;
  sd_bus* b = bus.bus();
  const auto kwin = kwinConnection(b, loaded.why);
  if (!kwin) return loaded;
  const char* unique = nullptr;
  if (const int r = sd_bus_get_unique_name(b, &unique); r < 0 || unique == nullptr) {
    loaded.why = "the session bus gives no name: " + dbus::describe(nullptr, r);
    return loaded;
  }
  loaded.copy = ScriptCopy::make(source, {unique, static_cast<long>(::getpid()), name});
  if (!loaded.copy) {
    loaded.why = "the KWin script cannot be copied for KWin to load";
    return loaded;
  }
  auto companion = ScriptCompanion::create(bus, *kwin);
  if (!companion) {
    loaded.why = "the KWin script's channel cannot be offered";
    return loaded;
  }
  companion->onArrival([arrived] { arrived->set_value(); });
  // A script of this name is one a program that died left behind, or one of a
  // program that stages the same monitor now: the newer stage takes its place.
  if (scriptLoaded(b, name)) unloadScript(b, name);
  if (!loadScript(b, loaded.copy->mainFile().string(), name, loaded.why)) return loaded;
  loaded.companion = std::move(companion);
  return loaded;
}

}  // namespace

companion::Started connectKwin(bool hidden, std::optional<DisplayId> display) {
  const auto source = findScript();
  if (!source)
    return Unavailable{
        "the KWin script is not installed: install wrenmoor-stage's package (or run cmake --install), which puts it "
        "in share/wrenmoor-stage/kwin"};
  auto bus = dbus::BusThread::open();
  if (!bus) return Unavailable{"the session bus cannot be reached"};
  dbus::BusThread& b = *bus;
  const std::string name =
      display ? "wrenmoor-stage-" + std::to_string(raw(*display)) : "wrenmoor-stage-list-" + std::to_string(::getpid());
  auto arrived = std::make_shared<std::promise<void>>();
  std::future<void> arrival = arrived->get_future();
  Loaded loaded = b.call([&] { return load(b, *source, name, arrived); });
  const auto drop = [&b, &loaded] {
    b.call([&loaded] {
      loaded.companion.reset();
      return 0;
    });
  };
  if (!loaded.companion) {
    drop();
    return Unavailable{loaded.why};
  }
  if (arrival.wait_for(ARRIVAL_WAIT) != std::future_status::ready) {
    b.call([&b, &name] {
      sendUnload(b.bus(), name);
      return 0;
    });
    drop();
    return Unavailable{"KWin loaded the script but it does not run (KWin's own output says why)"};
  }
  // The script is compiled and running: its files are KWin's no more.
  loaded.copy->remove();

  dbus::BusThread* on = bus.get();
  auto unloadAtExit = [on, name] {
    if (on->onThread()) return sendUnload(on->bus(), name);
    auto sent = std::make_shared<std::promise<void>>();
    std::future<void> done = sent->get_future();
    on->post([on, name, sent] {
      sendUnload(on->bus(), name);
      sent->set_value();
    });
    // A bus thread that is stuck must not hold the end: the script then finds
    // the program's name gone and unloads itself.
    done.wait_for(std::chrono::milliseconds(300));
  };
  auto companion = std::move(loaded.companion);
  companion->unloadWhenDestroyed(name);
  return companion::CompanionPlatform::start(
      std::move(bus),
      [&companion](dbus::BusThread&) -> std::unique_ptr<companion::Companion> { return std::move(companion); }, hidden,
      unloadAtExit);
}

}  // namespace wrenmoor::kwin
