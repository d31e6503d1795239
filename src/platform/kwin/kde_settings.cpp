/*
 * Finds out whether KDE's animations are on by reading kdeglobals files straight from disk. The
 * candidate paths are listed with the user's file first, each is loaded in turn, and its text is
 * parsed for the duration factor. The first file that gives a usable factor decides; when none
 * does, animations count as on.
 */
#include "platform/kwin/kde_settings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace wrenmoor::kwin {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // A settings file is small; a huge one is read no further than this.
  constexpr std::streamsize MOST = 1 << 20;
  std::string buffer(static_cast<std::size_t>(MOST), '\0');
  in.read(buffer.data(), MOST);
  buffer.resize(static_cast<std::size_t>(in.gcount()));
  return buffer;
}

std::vector<std::string> settingsFiles() {
  std::vector<std::string> files;
  const char* home = std::getenv("XDG_CONFIG_HOME");
  // A relative path counts as unset, so HOME is tried next; with neither usable, only the system's
  // files are read.
  if (home != nullptr && *home == '/') {
    files.push_back(std::string(home) + "/kdeglobals");
  } else if (const char* user = std::getenv("HOME"); user != nullptr && *user == '/') {
    files.push_back(std::string(user) + "/.config/kdeglobals");
  }
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string_view list = dirs != nullptr && *dirs != '\0' ? dirs : "/etc/xdg";
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    const std::string_view dir = list.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') files.push_back(std::string(dir) + "/kdeglobals");
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
  }
  return files;
}

}  // namespace

std::optional<double> animationFactorIn(std::string_view kdeglobals) {
  // The last valid entry wins: 1 and then 0.5 gives 0.5, while a later "abc" or -1 leaves the 0.5
  // standing.
  std::optional<double> found;
  bool inKde = false;
  while (!kdeglobals.empty()) {
    const std::size_t end = kdeglobals.find('\n');
    const std::string_view line = trimmed(kdeglobals.substr(0, end));
    kdeglobals = end == std::string_view::npos ? std::string_view{} : kdeglobals.substr(end + 1);
    if (line.starts_with('[')) {
      // "[KDE]", or "[KDE][$i]" for a group locked by the administrator.
      inKde = line == "[KDE]" || line.starts_with("[KDE][");
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inKde || equals == std::string_view::npos || trimmed(line.substr(0, equals)) != "AnimationDurationFactor")
      continue;
    const std::string_view value = trimmed(line.substr(equals + 1));
    double factor = 0;
    // Parsing ignores the locale, and the whole value must be used up: "0.5x" stops at the x and
    // is refused. "inf" does parse, hence the check for finite numbers.
    const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), factor);
    if (error == std::errc{} && at == value.data() + value.size() && std::isfinite(factor) && factor >= 0)
      found = factor;
  }
  return found;
}

bool kdeAnimates() {
  for (const std::string& file : settingsFiles()) {
    const auto text = fileText(file);
    if (!text) continue;
    // A factor of 0 in the user's file ends the search here, even if a system file says 1.
    if (const auto factor = animationFactorIn(*text)) return *factor > 0;
  }
  return true;
}

}  // namespace wrenmoor::kwin
