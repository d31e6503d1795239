#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <string>

#include "base/handles.h"

namespace wrenmoor::dbus {

// sd-bus handles, owned from the moment they are returned.
using Bus = std::unique_ptr<sd_bus, Free<sd_bus_flush_close_unref>>;
using Message = std::unique_ptr<sd_bus_message, Free<sd_bus_message_unref>>;
using Slot = std::unique_ptr<sd_bus_slot, Free<sd_bus_slot_unref>>;

// An sd_bus_error that frees what it holds.
struct Error {
  sd_bus_error error{nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, written out: C++ has no compound literals
  Error() = default;
  ~Error() { sd_bus_error_free(&error); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  sd_bus_error* get() { return &error; }
  bool set() const { return sd_bus_error_is_set(&error) != 0; }
};

// What a failed call or a failed sd-bus function says, for a stderr line:
// the error's name and message, or the negative errno's text.
std::string describe(const sd_bus_error* error, int result);

}  // namespace wrenmoor::dbus
