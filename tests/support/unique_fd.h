#pragma once

#include "base/unique_fd.h"

namespace wrenmoor::e2e {

using wrenmoor::UniqueFd;

}  // namespace wrenmoor::e2e
