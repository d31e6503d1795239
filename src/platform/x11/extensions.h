#pragma once

#include <cstdint>
#include <optional>

#include "platform/x11/connection.h"

namespace wrenmoor::x11 {

// What the server offers of the extensions the backend uses, with versions agreed.
struct Extensions {
  std::uint8_t randrFirstEvent = 0;
  bool randrCurrentResources = false;  // RandR 1.3 or later: read outputs without probing them
  bool clientIds = false;              // X-Resource 1.2 or later: QueryClientIds

  // Agrees versions in one round trip. Gives nothing, with a reason on stderr,
  // without RandR 1.2, XFixes 2 or SHAPE, which screens and the panel need.
  static std::optional<Extensions> negotiate(const Connection& connection);
};

}  // namespace wrenmoor::x11
