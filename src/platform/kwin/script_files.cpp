/*
 * Finds the folder that holds the KWin script and makes a private copy of it for one run. The
 * folder that findScript returns can serve as the source for ScriptCopy::make, which copies the
 * files and then writes peer.js beside them. The ScriptCopy owns the new folder and deletes it
 * when dropped.
 */
#include "platform/kwin/script_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/diagnostics.h"

#ifndef WRENMOOR_KWIN_BUILD_BINARY_DIR
#error "WRENMOOR_KWIN_BUILD_BINARY_DIR must name the build folder that holds the program"
#endif
#ifndef WRENMOOR_KWIN_BUILD_SCRIPT_DIR
#error "WRENMOOR_KWIN_BUILD_SCRIPT_DIR must name the build's copy of the KWin script"
#endif
#ifndef WRENMOOR_KWIN_INSTALLED_SCRIPT_DIR
#error "WRENMOOR_KWIN_INSTALLED_SCRIPT_DIR must name where the KWin script is installed"
#endif

namespace wrenmoor::kwin {
namespace fs = std::filesystem;
namespace {

// The script is a handful of small text files.
constexpr std::uintmax_t LARGEST_FILE = 1 << 20;
constexpr int MOST_FILES = 32;

// The error_code overload makes a missing or unreadable folder count as no script instead of
// throwing.
bool holdsScript(const fs::path& folder) {
  std::error_code error;
  return fs::is_regular_file(folder / "main.qml", error);
}

// An unset, empty or relative XDG_RUNTIME_DIR, or one that is no folder, falls back to the
// temporary folder.
fs::path privateParent() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  if (runtime != nullptr && *runtime == '/' && fs::is_directory(runtime, error)) return runtime;
  return fs::temp_directory_path(error);
}

}  // namespace

std::optional<fs::path> findScript() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path folder = self.parent_path();
    // Compares the folders themselves, not their spelling, so a symlinked path to the build folder
    // still matches.
    if (fs::equivalent(folder, WRENMOOR_KWIN_BUILD_BINARY_DIR, error) && holdsScript(WRENMOOR_KWIN_BUILD_SCRIPT_DIR))
      return fs::path(WRENMOOR_KWIN_BUILD_SCRIPT_DIR);
    // For /opt/w/bin/program this looks in /opt/w/share/wrenmoor-stage/kwin.
    const fs::path beside = folder.parent_path() / "share" / "wrenmoor-stage" / "kwin";
    if (holdsScript(beside)) return beside;
  }
  if (holdsScript(WRENMOOR_KWIN_INSTALLED_SCRIPT_DIR)) return fs::path(WRENMOOR_KWIN_INSTALLED_SCRIPT_DIR);
  return std::nullopt;
}

std::optional<ScriptCopy> ScriptCopy::make(const fs::path& from, const Peer& peer) {
  std::string pattern = (privateParent() / "wrenmoor-stage-kwin-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    diagnose("cannot make a folder for the KWin script in " + cutText(pattern));
    return std::nullopt;
  }
  // From here the copy owns the folder, so each early return below also deletes what was already
  // written.
  ScriptCopy copy{fs::path(pattern)};
  std::error_code error;
  int files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
    // The count comes last, so subfolders and oversized files use up none of the 32 places.
    if (!entry.is_regular_file(error) || entry.file_size(error) > LARGEST_FILE || ++files > MOST_FILES) continue;
    fs::copy_file(entry.path(), copy.folder_ / entry.path().filename(), error);
    if (error) {
      diagnose("cannot copy the KWin script's " + cutText(entry.path().string()) + ": " + error.message());
      return std::nullopt;
    }
  }
  // A folder that cannot be opened gives an empty loop and leaves its error here.
  if (error) {
    diagnose("cannot read the KWin script in " + cutText(from.string()) + ": " + error.message());
    return std::nullopt;
  }
  // Written after the copying, so it replaces a peer.js that came from the source.
  std::ofstream peerFile(copy.folder_ / "peer.js");
  // The names are the bus's (":1.42") and the program's own: nothing in them
  // needs quoting in a JavaScript string.
  peerFile << ".pragma library\n"
           << "// Written by wrenmoor-stage for one run: who this copy of the script serves.\n"
           << "var name = \"" << peer.busName << "\";\n"
           << "var pid = " << peer.pid << ";\n"
           << "var script = \"" << peer.scriptName << "\";\n";
  // Closing flushes the buffer, so a full disk shows in the test below.
  peerFile.close();
  if (!peerFile) {
    diagnose("cannot write the KWin script's peer.js in " + cutText(copy.folder_.string()));
    return std::nullopt;
  }
  return copy;
}

void ScriptCopy::remove() {
  // Empty after a move or an earlier removal, which makes a second call harmless.
  if (folder_.empty()) return;
  std::error_code error;
  fs::remove_all(folder_, error);
  folder_.clear();
}

ScriptCopy::~ScriptCopy() { remove(); }

}  // namespace wrenmoor::kwin
