#include "base/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace wrenmoor {
namespace {

// Below PIPE_BUF, so the kernel writes a line to a pipe whole or not at all.
constexpr std::size_t LINE_BYTES = 1024;
constexpr std::string_view PREFIX = "wrenmoor-stage: ";

// The longest start of `text` within `bytes` bytes that ends on a character boundary.
std::string_view fitting(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// `text` with its control characters written as \xNN: they come from outside
// (a path, DISPLAY), and a line feed would split the line, an escape reach
// the terminal.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
      continue;
    }
    constexpr char HEX[] = "0123456789abcdef";
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0xf];
  }
  return out;
}

}  // namespace

void keepStderrFromBlocking() {
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  // O_NONBLOCK on the parent's own open file description would change it for
  // the parent and every other process sharing it: open the pipe anew instead.
  // A regular file opened anew would lose its offset and O_APPEND, so only
  // pipes are reopened.
  const int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  dup2(fd, STDERR_FILENO);
  close(fd);
}

void diagnose(std::string_view message) {
  std::string line(PREFIX);
  const std::string text = printable(message);
  line += fitting(text, LINE_BYTES - PREFIX.size() - 1);
  line += '\n';
  ssize_t written;
  do {
    written = ::write(STDERR_FILENO, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
}

std::string cutText(std::string_view text, std::size_t bytes) {
  constexpr std::string_view MARK = "...";
  if (text.size() <= bytes) return std::string(text);
  std::string cut(fitting(text, bytes > MARK.size() ? bytes - MARK.size() : 0));
  cut += MARK;
  return cut;
}

}  // namespace wrenmoor
