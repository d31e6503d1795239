#include <string>

#include "base/thread_check.h"
#include "stage/stage.h"

namespace wrenmoor {
namespace {

constexpr int EXIT_FAILED = 3;
constexpr size_t WORD_CHARACTERS = 60;

// The first `count` characters of UTF-8 `text`, never cutting a character apart.
std::string_view firstCharacters(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size(); ++i) {
    const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts && seen++ == count) break;
  }
  return text.substr(0, i);
}

}  // namespace

void Stage::fail(std::string_view word) {
  assertMainThread(platform_.queue);
  if (ended()) return;
  finish(EXIT_FAILED, Event("failed").with("why", std::string(firstCharacters(word, WORD_CHARACTERS))));
}

void Stage::didStop(CaptureError error) {
  platform_.queue.post([this, error] {
    // A leave under way ends the process its own way.
    if (leaving_) return;
    fail("stopped:" + std::to_string(error.code));
  });
}

}  // namespace wrenmoor
