#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/geometry.h"
#include "base/unique_fd.h"

namespace wrenmoor::companion {

// What the companion inside the compositor (a GNOME Shell extension, a KWin
// script) answers to a request that failed: the error's name (its last part,
// e.g. "NotAllowed") and message.
struct Refusal {
  std::string name;
  std::string message;
};

template <typename T>
using Answer = std::variant<T, Refusal>;
// A request with nothing to answer: its refusal, or nothing.
using Done = std::function<void(std::optional<Refusal>)>;

struct Hello {
  std::string version;  // the companion's own, which is the program's it came with
  std::uint32_t protocol = 0;
  bool animations = true;  // the compositor animates
};

// A monitor in the compositor's layout ("stage units").
struct Monitor {
  std::string connector, vendor, product, serial;
  Rect area;            // stage units, y down
  double scale = 1;     // pixels per point
  bool logical = true;  // stage units are points (else pixels)
};

struct Window {
  std::uint32_t number = 0;
  pid_t pid = 0;  // 0: unknown
  std::string title, app;
  Rect frame;          // stage units
  bool above = false;  // at or above the stage's level
  bool onScreen = false;
};

// The presentation values the panel shows until the next ones.
struct Presentation {
  double night = 0;  // the dimming's opacity
  Rect picture;      // stage units
  double pictureOpacity = 0;
  bool pointerShown = false;
  Point pointerAt;       // stage units: where the pointer image's top-left goes
  bool settled = false;  // no animation runs: these values hold
  friend bool operator==(const Presentation&, const Presentation&) = default;
};

// Pixels in a memory file: premultiplied ARGB32 in native order (to the
// companion), or straight RGBA bytes (from it), `stride` bytes a row.
struct Pixels {
  UniqueFd memory;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// What a read-back wrote into the memory file it was given.
struct Written {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint32_t> excluded;  // for a frame: what it left out
};

// What the companion tells of its own accord, on the bus thread.
struct Events {
  std::function<void()> frame;
  std::function<void()> windowsChanged;
  std::function<void()> monitorsChanged;
  std::function<void(bool)> animationsChanged;
  std::function<void(const std::string&)> stageEnded;
  // The companion is gone (disabled, the compositor restarted or ended) and
  // with it any stage.
  std::function<void()> lost;
};

// The code inside the compositor that draws the stage, lists windows and
// monitors and hands pixels back (companions/PROTOCOL.md), as the program
// reaches it. Every call and every callback runs on the bus thread.
class Companion {
 public:
  virtual ~Companion() = default;

  // Replaces the handlers of what the companion tells of its own accord.
  virtual void listen(Events events) = 0;

  virtual void hello(std::function<void(Answer<Hello>)> done) = 0;
  virtual void monitors(std::function<void(Answer<std::vector<Monitor>>)> done) = 0;
  virtual void windows(std::function<void(Answer<std::vector<Window>>)> done) = 0;

  // The caller's stage: its panel's number.
  virtual void createStage(const std::string& connector, bool hidden,
                           std::function<void(Answer<std::uint32_t>)> done) = 0;
  virtual void setVisible(bool shown, Done done) = 0;
  virtual void setThrough(bool through, Done done) = 0;
  virtual void setPointerImage(Pixels image, double density, Done done) = 0;
  virtual void present(const Presentation& values, Done done) = 0;
  virtual void setPicture(Pixels image, Done done) = 0;
  virtual void startMirror(const std::vector<std::uint32_t>& excluded, Done done) = 0;
  virtual void setExcluded(const std::vector<std::uint32_t>& excluded, Done done) = 0;
  virtual void stopMirror(Done done) = 0;
  // Writes the scene at `width` × `height` into the memory file `memory`,
  // which the caller keeps open until `done`.
  virtual void readFrame(int memory, int width, int height, std::function<void(Answer<Written>)> done) = 0;
  // Writes the monitor as shown into `memory`, kept open as above.
  virtual void readScreen(int memory, bool cursor, std::function<void(Answer<Written>)> done) = 0;
  virtual void endStage(Done done) = 0;
};

}  // namespace wrenmoor::companion
