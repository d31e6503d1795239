#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wrenmoor {

// Main thread, before any other thread starts. When stderr is a pipe or FIFO,
// makes writes to it non-blocking, so a parent that never reads stderr cannot
// stall the program: a line that does not fit is lost instead. Stderr of any
// other kind (a file, a terminal) is left as it is.
void keepStderrFromBlocking();

// Any thread. Writes "wrenmoor-stage: " and `message`, its control characters
// as \xNN, cut to a few hundred bytes, as one line in one write: whole or, on
// a full pipe, not at all.
void diagnose(std::string_view message);

// `text` cut to at most `bytes` bytes without splitting a UTF-8 character,
// "..." marking a cut; for file paths and other caller-given text in messages.
std::string cutText(std::string_view text, std::size_t bytes = 200);

}  // namespace wrenmoor
