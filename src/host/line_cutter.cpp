#include "host/line_cutter.h"

namespace wrenmoor {

void LineCutter::append(std::string_view bytes) {
  std::size_t from = 0;
  for (std::size_t lf = bytes.find('\n'); lf != std::string_view::npos; lf = bytes.find('\n', from)) {
    const std::string_view piece = bytes.substr(from, lf - from);
    from = lf + 1;
    if (pending_.empty()) {
      // The common case, a line wholly inside one read, is handed over uncopied.
      onLine_(piece);
    } else {
      pending_.append(piece);
      onLine_(pending_);
      pending_.clear();
    }
  }
  const std::string_view rest = bytes.substr(from);
  if (pending_.size() + rest.size() > LINE_CAP) {
    // The bytes of this line that come later, up to its LF, make a line of their own.
    pending_.clear();
  } else {
    pending_.append(rest);
  }
}

}  // namespace wrenmoor
