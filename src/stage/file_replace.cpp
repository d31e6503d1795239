#include "stage/file_replace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

namespace wrenmoor {
namespace {

// As many links as the kernel follows in one lookup before it gives up (ELOOP).
constexpr int MAX_LINKS = 40;
// A random name is taken already only by chance (one in 2^64 for each file
// there); a few tries step over that.
constexpr int NAME_TRIES = 16;

std::string failure(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_;
};

// `path` cut at its last slash: the folder and the name in it ("" when the
// path ends in a slash).
std::pair<std::string, std::string> split(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The kernel's rule for links (fs.protected_symlinks), kept whatever the
// system sets: in a folder every user may write to and only owners may delete
// from, such as /tmp, a link someone else planted would make this process
// write wherever that user chose. The folder's owner could replace the link
// anyway, so theirs is trusted.
bool mayFollow(const struct stat& folder, const struct stat& link) {
  if (link.st_uid == geteuid()) return true;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return link.st_uid == folder.st_uid;
}

struct LinkText {
  std::string text;
};

// What the link `entry` (opened with O_PATH | O_NOFOLLOW, its status `link`)
// in `folder` says, if it may be followed: each link is counted in `links`
// against the bound, and one another user planted is refused.
std::variant<LinkText, std::string> followable(int folder, const Fd& entry, const struct stat& link, int& links) {
  if (++links > MAX_LINKS) {
    errno = ELOOP;
    return failure("cannot follow the path");
  }
  struct stat folderStatus {};
  if (fstat(folder, &folderStatus) != 0) return failure("cannot look at its folder");
  if (!mayFollow(folderStatus, link)) return "a link that another user put in a shared sticky folder";
  std::array<char, PATH_MAX> text{};
  const ssize_t n = readlinkat(entry.get(), "", text.data(), text.size());
  if (n >= 0 && static_cast<std::size_t>(n) >= text.size()) errno = ENAMETOOLONG;
  if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return failure("cannot follow the path");
  return LinkText{std::string(text.data(), static_cast<std::size_t>(n))};
}

// The folder `path` names, read from `from`, opened one name at a time: a
// link on the way is followed only where `mayFollow` allows, as one at the
// end of the path is. `links` counts the links followed, over a whole path.
std::variant<Fd, std::string> openFolder(int from, const std::string& path, int& links) {
  Fd at(openat(from, path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return failure("cannot open its folder");
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    Fd entry(openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!entry || fstat(entry.get(), &status) != 0) return failure("cannot open its folder");
    if (S_ISLNK(status.st_mode)) {
      const auto link = followable(at.get(), entry, status, links);
      if (const auto* why = std::get_if<std::string>(&link)) return *why;
      auto target = openFolder(at.get(), std::get<LinkText>(link).text, links);
      if (auto* why = std::get_if<std::string>(&target)) return std::move(*why);
      at = std::get<Fd>(std::move(target));
      continue;
    }
    if (!S_ISDIR(status.st_mode)) {
      errno = ENOTDIR;
      return failure("cannot open its folder");
    }
    at = std::move(entry);
  }
  return at;
}

// Where a path leads once the links at its end are followed: an open folder,
// a name in it that is no link, and what is there now, if anything.
struct Place {
  Fd folder;
  std::string name;
  std::optional<struct stat> existing;
};

// The folder is held open from one step to the next, so what was checked is
// what is written in, whatever happens to the path's names meanwhile. Each link
// is opened itself (O_PATH | O_NOFOLLOW): its owner and its text come from the
// same link.
std::variant<Place, std::string> follow(const std::string& path) {
  auto [folderPath, name] = split(path);
  int links = 0;
  auto opened = openFolder(AT_FDCWD, folderPath, links);
  if (auto* why = std::get_if<std::string>(&opened)) return std::move(*why);
  Fd folder = std::get<Fd>(std::move(opened));
  for (;;) {
    if (name.empty()) return "the path names a folder";
    const Fd entry(openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry) {
      if (errno == ENOENT) return Place{std::move(folder), std::move(name), std::nullopt};
      return failure("cannot look at the path");
    }
    struct stat status {};
    if (fstat(entry.get(), &status) != 0) return failure("cannot look at the path");
    if (!S_ISLNK(status.st_mode)) return Place{std::move(folder), std::move(name), status};
    const auto link = followable(folder.get(), entry, status, links);
    if (const auto* why = std::get_if<std::string>(&link)) return *why;
    // A relative target is read from the link's own folder.
    auto [nextFolder, nextName] = split(std::get<LinkText>(link).text);
    auto next = openFolder(folder.get(), nextFolder, links);
    if (auto* why = std::get_if<std::string>(&next)) return std::move(*why);
    folder = std::get<Fd>(std::move(next));
    name = std::move(nextName);
  }
}

// A hidden name that nobody can guess, so nobody can take it beforehand and
// make every shot in a shared folder fail.
std::optional<std::string> scratchName() {
  std::uint64_t random = 0;
  auto* into = reinterpret_cast<unsigned char*>(&random);
  for (std::size_t got = 0; got < sizeof random;) {
    const ssize_t n = getrandom(into + got, sizeof random - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  std::array<char, 17> hex{};
  std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(random));
  return ".wrenmoor-" + std::string(hex.data()) + ".tmp";
}

bool writeAll(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// A new file in a folder held open by the caller for as long as this lives.
// Made without a name where the file system allows it (O_TMPFILE), and given
// its hidden name only once written: a process ended while it writes (a
// signal, or the end's bound on owed answers) leaves nothing behind.
class ScratchFile {
 public:
  enum class Kind { unnamed, named };

  explicit ScratchFile(int folder) : folder_(folder) {}
  ~ScratchFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) unlinkat(folder_, name_.c_str(), 0);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Unnamed when `kind` says so and the file system has such files, else
  // named. The umask applies to `mode` as it does for any new file. A named
  // one is never an existing file (O_EXCL).
  bool create(Kind kind, mode_t mode) {
    if (kind == Kind::unnamed) {
      fd_ = openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
      if (fd_ >= 0) return true;
    }
    return takeName([&](const std::string& name) {
      fd_ = openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
      return fd_ >= 0;
    });
  }
  int fd() const { return fd_; }
  // Gives an unnamed file its hidden name; a named one has it already. Through
  // /proc: linking the descriptor itself (AT_EMPTY_PATH) takes a capability.
  bool name() {
    if (!name_.empty()) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return takeName([&](const std::string& name) {
      return linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
  }
  // Closes the file; false when the last of its bytes could not be written.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  // Puts the file in `name`'s place; from then on it is no longer removed.
  bool renameTo(const std::string& name) {
    if (renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) return false;
    name_.clear();
    return true;
  }

 private:
  // Gives `make` random hidden names until it makes one (kept as the file's)
  // or fails for another reason than the name being taken already.
  template <typename Make>
  bool takeName(Make make) {
    for (int i = 0; i < NAME_TRIES; ++i) {
      auto name = scratchName();
      if (!name) return false;
      if (make(*name)) {
        name_ = std::move(*name);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int folder_;
  int fd_ = -1;
  std::string name_;
};

// Whether `file` is where this process's standard input, output or error
// leads: a parent that sends our output to a file and names that file (say,
// as /dev/stdout) would lose every event written so far.
bool isOwnStream(const struct stat& file) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream {};
    if (fstat(fd, &stream) == 0 && stream.st_dev == file.st_dev && stream.st_ino == file.st_ino) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> replaceFile(const std::string& path, std::span<const unsigned char> bytes) {
  // The C calls would stop at a NUL and act on a different, shorter path.
  if (path.empty() || path.find('\0') != std::string::npos) return "unusable path";
  auto found = follow(path);
  if (const auto* why = std::get_if<std::string>(&found)) return *why;
  const Place& place = std::get<Place>(found);
  const auto& existing = place.existing;
  // Never opened: a FIFO would block until a reader came, and a device would
  // take the bytes (a terminal, or this process's own output).
  if (existing && !S_ISREG(existing->st_mode)) return "not a regular file";
  if (existing && isOwnStream(*existing)) return "the program's own input or output";

  // Permissions another user chose (a file of theirs left open to all) are
  // not theirs to choose for our picture.
  const bool keepsMode = existing && existing->st_uid == geteuid();
  // Made no wider than the file it replaces: one that only its owner may read
  // is never open to others while it is written.
  const mode_t mode = keepsMode ? existing->st_mode & 0777 : 0666;
  const auto fill = [&](const ScratchFile& file) -> std::optional<std::string> {
    if (keepsMode && fchmod(file.fd(), existing->st_mode & 07777) != 0) return failure("cannot keep its permissions");
    if (!writeAll(file.fd(), bytes)) return failure("cannot write");
    return std::nullopt;
  };
  std::optional<ScratchFile> scratch(std::in_place, place.folder.get());
  if (!scratch->create(ScratchFile::Kind::unnamed, mode)) return failure("cannot create a file beside it");
  if (auto why = fill(*scratch)) return why;
  if (!scratch->name()) {
    // No /proc to name the unnamed file through: written again, named.
    scratch.emplace(place.folder.get());
    if (!scratch->create(ScratchFile::Kind::named, mode)) return failure("cannot create a file beside it");
    if (auto why = fill(*scratch)) return why;
  }
  if (!scratch->close()) return failure("cannot write");
  // Should the name have become a folder meanwhile, this fails (EISDIR); a
  // FIFO, device or link put there meanwhile is replaced without being opened.
  if (!scratch->renameTo(place.name)) return failure("cannot put the file in place");
  return std::nullopt;
}

}  // namespace wrenmoor
