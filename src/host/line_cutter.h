#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace wrenmoor {

// Cuts the bytes of standard input into LF-ended lines. Main thread only.
class LineCutter {
 public:
  // An unfinished line longer than this is thrown away.
  static constexpr std::size_t LINE_CAP = 1048576;

  // `onLine` gets each whole line without its LF (a CR before the LF stays). The
  // view is valid only during the call, and `onLine` must not call `append`.
  explicit LineCutter(std::function<void(std::string_view)> onLine) : onLine_(std::move(onLine)) {}

  // Hands every line that `bytes` completes to `onLine`, in order, each after the
  // previous call has returned; keeps the unfinished rest, or empties it when it
  // is longer than LINE_CAP. Time linear in `bytes`; memory at most LINE_CAP.
  void append(std::string_view bytes);

 private:
  std::function<void(std::string_view)> onLine_;
  // The unfinished line: never holds an LF, never more than LINE_CAP bytes
  // between calls. Only new bytes are ever searched for an LF.
  std::string pending_;
};

}  // namespace wrenmoor
