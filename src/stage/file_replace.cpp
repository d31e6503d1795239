#include "stage/file_replace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace wrenmoor {
namespace {

// As many links as the kernel follows in one lookup before it gives up (ELOOP).
constexpr int MAX_LINKS = 40;
constexpr int NAME_TRIES = 16;

std::string failure(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path of the file `path` names once every symbolic link at its end is
// followed; the path of a link's missing target when the chain ends there.
std::optional<std::string> followLinks(std::string path) {
  for (int i = 0; i <= MAX_LINKS; ++i) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) return path;
      return std::nullopt;
    }
    if (!S_ISLNK(status.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
    const std::string to(target, static_cast<std::size_t>(n));
    path = to.starts_with('/') ? to : folderOf(path) + "/" + to;
  }
  errno = ELOOP;
  return std::nullopt;
}

// A hidden name in `folder` that only this process makes; one left by an
// earlier process of the same pid is stepped over (O_EXCL).
std::string scratchName(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  return folder + "/.wrenmoor-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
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

class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) unlink(name_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // O_EXCL: never an existing file, and the umask applies to 0666 as it does
  // for any new file.
  bool create(const std::string& folder) {
    for (int i = 0; i < NAME_TRIES; ++i) {
      std::string name = scratchName(folder);
      fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd_ >= 0) {
        name_ = std::move(name);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
  int fd() const { return fd_; }
  // Closes the file; false when the last of its bytes could not be written.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  // Puts the file in `path`'s place; from then on it is no longer removed.
  bool renameTo(const std::string& path) {
    if (rename(name_.c_str(), path.c_str()) != 0) return false;
    name_.clear();
    return true;
  }

 private:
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
  if (path.ends_with('/')) return "the path names a folder";
  const auto target = followLinks(path);
  if (!target) return failure("cannot follow the path");
  struct stat existing {};
  const bool exists = stat(target->c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return failure("cannot look at the path");
  // Never opened: a FIFO would block until a reader came, and a device would
  // take the bytes (a terminal, or this process's own output).
  if (exists && !S_ISREG(existing.st_mode)) return "not a regular file";
  if (exists && isOwnStream(existing)) return "the program's own input or output";

  ScratchFile scratch;
  if (!scratch.create(folderOf(*target))) return failure("cannot create a file beside it");
  if (exists && fchmod(scratch.fd(), existing.st_mode & 07777) != 0) return failure("cannot keep its permissions");
  if (!writeAll(scratch.fd(), bytes)) return failure("cannot write");
  if (!scratch.close()) return failure("cannot write");
  // Should the path have become a folder meanwhile, this fails (EISDIR); a
  // FIFO or device put there meanwhile is replaced without being opened.
  if (!scratch.renameTo(*target)) return failure("cannot put the file in place");
  return std::nullopt;
}

}  // namespace wrenmoor
