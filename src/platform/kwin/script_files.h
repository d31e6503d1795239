#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace wrenmoor::kwin {

// Where the KWin script is installed: `main.qml` and the files beside it.
// Run from the build tree (this executable is the one the build made), the
// build's own copy; otherwise share/wrenmoor-stage/kwin beside the folder
// that holds this executable (so that an installed tree can move), else the
// folder the build was configured to install it in. Nothing when none holds
// a main.qml.
std::optional<std::filesystem::path> findScript();

// A private folder (mode 0700, in XDG_RUNTIME_DIR, else the temporary folder)
// holding a copy of the script in `from` and a `peer.js` that names the
// program to KWin's copy of it: its unique bus name, its pid and the name the
// script is loaded under. A fresh folder a run: KWin keeps what it compiled by
// the file's path. Removes itself when dropped.
class ScriptCopy {
 public:
  struct Peer {
    std::string busName;
    long pid = 0;
    std::string scriptName;
  };
  // Nothing, with a reason on stderr, when the folder or a file cannot be made.
  static std::optional<ScriptCopy> make(const std::filesystem::path& from, const Peer& peer);
  ~ScriptCopy();
  ScriptCopy(ScriptCopy&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  ScriptCopy& operator=(ScriptCopy&& other) noexcept {
    remove();
    folder_ = std::exchange(other.folder_, {});
    return *this;
  }
  ScriptCopy(const ScriptCopy&) = delete;
  ScriptCopy& operator=(const ScriptCopy&) = delete;

  std::filesystem::path mainFile() const { return folder_ / "main.qml"; }
  // Removes the folder now (KWin has read what it needs once the script runs).
  void remove();

 private:
  explicit ScriptCopy(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace wrenmoor::kwin
