#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/handles.h"

namespace wrenmoor::x11 {

// An error the server sent for one request.
struct XError {
  std::uint8_t code = 0;
  std::uint8_t majorOpcode = 0;
  std::uint16_t minorOpcode = 0;
  std::uint32_t resource = 0;
};

// "error 3 (request 8.0, resource 0x400001)", for stderr lines.
std::string describe(const XError& error);

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, Free<std::free>>;

// A reply and its error travel together. Neither is set when the connection broke.
template <typename Reply>
struct Answer {
  ReplyPtr<Reply> reply;
  std::optional<XError> error;
  // True when there is a reply to read.
  explicit operator bool() const { return reply != nullptr; }
  const Reply* operator->() const { return reply.get(); }
};

// Takes ownership of an error xcb handed out.
std::optional<XError> takeError(xcb_generic_error_t* error);

// Waits for the reply to `cookie`, read with `read` (an xcb_*_reply function).
template <typename Reply, typename Cookie>
Answer<Reply> awaitReply(xcb_connection_t* c, Cookie cookie,
                         Reply* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**)) {
  xcb_generic_error_t* error = nullptr;
  Answer<Reply> answer{ReplyPtr<Reply>(read(c, cookie, &error)), std::nullopt};
  answer.error = takeError(error);
  return answer;
}

// Waits for a checked request without a reply: its error, or nothing when it
// succeeded (or the connection broke; ask the connection).
std::optional<XError> checkRequest(xcb_connection_t* c, xcb_void_cookie_t cookie);

// Owns a server-side resource id and releases it with `Release` (xcb_destroy_window,
// xcb_free_colormap, ...) when it goes.
template <auto Release>
class OwnedXid {
 public:
  OwnedXid() = default;
  OwnedXid(xcb_connection_t* c, std::uint32_t id) : c_(c), id_(id) {}
  OwnedXid(OwnedXid&& other) noexcept : c_(other.c_), id_(std::exchange(other.id_, 0)) {}
  OwnedXid& operator=(OwnedXid&& other) noexcept {
    if (this != &other) {
      reset();
      c_ = other.c_;
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~OwnedXid() { reset(); }
  // The id, or 0 when none is owned.
  std::uint32_t get() const { return id_; }

 private:
  void reset() {
    if (id_ != 0) Release(c_, id_);
    id_ = 0;
  }
  xcb_connection_t* c_ = nullptr;
  std::uint32_t id_ = 0;
};

// The process's connection to the X server named by DISPLAY, used by the
// display thread alone once that thread runs.
class Connection {
 public:
  // Connects; returns null, with a reason on stderr, when no server answers.
  static std::unique_ptr<Connection> open();

  // The xcb connection, for requests; it stays owned here.
  xcb_connection_t* get() const { return c_.get(); }
  // The default screen, as the server described it when the connection opened.
  const xcb_screen_t& screen() const { return *screen_; }
  // The default screen's root window.
  xcb_window_t root() const { return screen_->root; }
  // The number of the default screen, as DISPLAY names it.
  int screenNumber() const { return screenNumber_; }
  // The socket, to poll for events.
  int fd() const { return xcb_get_file_descriptor(c_.get()); }
  // True once the connection has failed for good (the server went away).
  bool broken() const { return xcb_connection_has_error(c_.get()) != 0; }
  // A fresh id for a new server-side resource, or nothing on a broken connection.
  std::optional<std::uint32_t> newId() const;

 private:
  Connection(xcb_connection_t* c, const xcb_screen_t* screen, int screenNumber)
      : c_(c), screen_(screen), screenNumber_(screenNumber) {}

  std::unique_ptr<xcb_connection_t, Free<xcb_disconnect>> c_;
  const xcb_screen_t* screen_;  // points into the connection's setup data
  int screenNumber_;
};

}  // namespace wrenmoor::x11
