#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>

#include "platform/x11/display/atoms.h"
#include "platform/x11/display/connection.h"
#include "platform/x11/display/pending_replies.h"

namespace wrenmoor::x11 {

// The user's wish for less motion: "Gtk/EnableAnimations" set to 0 by the running
// XSETTINGS manager; false when no manager runs or it does not say. Kept
// current from the manager's events, so that asking never waits for the
// server. Display thread only.
class ReduceMotionSetting {
 public:
  // Asks the XSETTINGS selection's owner and its settings, and from then on
  // follows both through XFixes and PropertyNotify events on `connection`, whose
  // answers arrive through `replies`. All three outlive the setting. `changed`
  // runs with the new value each time it changes.
  ReduceMotionSetting(const Connection& connection, const Atoms& atoms, PendingReplies& replies,
                      std::function<void(bool)> changed);

  // As the manager last said; false until its first answer.
  bool reduceMotion() const { return reduceMotion_; }
  // Takes the events of a new owner of the selection and of new settings.
  void handle(const xcb_generic_event_t& event);

 private:
  void follow(xcb_window_t owner);
  void readSettings();
  void setReduceMotion(bool reduceMotion);

  const Connection& connection_;
  const Atoms& atoms_;
  PendingReplies& replies_;
  std::uint8_t xfixesFirstEvent_;
  xcb_window_t owner_ = XCB_NONE;
  std::uint64_t reads_ = 0;  // an answer to any but the latest read is stale
  bool reduceMotion_ = false;
  std::function<void(bool)> changed_;
};

}  // namespace wrenmoor::x11
