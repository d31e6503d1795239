#pragma once

namespace wrenmoor {

// Owns a C handle from the moment it is returned: the deleter of a
// std::unique_ptr that hands the handle to `Release`.
template <auto Release>
struct Free {
  void operator()(auto* p) const { Release(p); }
};

}  // namespace wrenmoor
