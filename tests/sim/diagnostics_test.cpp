#include "base/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace wrenmoor {
namespace {

// What `diagnose` writes, stderr taken into a memory file for the call.
std::string diagnosed(std::string_view message) {
  const int file = memfd_create("stderr", MFD_CLOEXEC);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  diagnose(message);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string written(4096, '\0');
  const ssize_t n = pread(file, written.data(), written.size(), 0);
  close(file);
  written.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return written;
}

// Text from outside (a path, DISPLAY) may hold any byte: the message stays
// one line, and no control character reaches the reader's terminal.
TEST(Diagnostics, EachMessageIsOnePrintableLine) {
  const struct {
    std::string message;
    std::string line;
  } cases[] = {
      {"plain", "wrenmoor-stage: plain\n"},
      {"two\nlines", "wrenmoor-stage: two\\x0alines\n"},
      {"\x1b]0;title\a", "wrenmoor-stage: \\x1b]0;title\\x07\n"},
      {std::string("nul\0del\x7f", 8), "wrenmoor-stage: nul\\x00del\\x7f\n"},
      {"caf\xc3\xa9", "wrenmoor-stage: caf\xc3\xa9\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnosed(c.message), c.line);
  const std::string long_ = diagnosed(std::string(5000, '\n'));
  EXPECT_LE(long_.size(), 1024u);
  EXPECT_EQ(long_.find('\n'), long_.size() - 1);
}

}  // namespace
}  // namespace wrenmoor
