#include "platform/x11/windows/xsettings.h"

#include <xcb/xfixes.h>

#include <span>

#include "platform/x11/windows/xsettings_blob.h"

namespace wrenmoor::x11 {

ReduceMotionSetting::ReduceMotionSetting(const Connection& connection, const Atoms& atoms, PendingReplies& replies,
                                         std::function<void(bool)> changed)
    : connection_(connection),
      atoms_(atoms),
      replies_(replies),
      // Known to be there: the backend does not start without XFixes.
      xfixesFirstEvent_(xcb_get_extension_data(connection.get(), &xcb_xfixes_id)->first_event),
      changed_(std::move(changed)) {
  xcb_connection_t* c = connection.get();
  const std::uint32_t changes = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
  xcb_xfixes_select_selection_input(c, connection.root(), atoms.xsettingsSelection, changes);
  replies_.when<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(c, atoms.xsettingsSelection),
                                                 [this](Answer<xcb_get_selection_owner_reply_t> answer) {
                                                   // An event of a newer owner may have come first.
                                                   if (answer && owner_ == XCB_NONE) follow(answer->owner);
                                                 });
}

void ReduceMotionSetting::handle(const xcb_generic_event_t& event) {
  const int type = event.response_type & 0x7f;
  if (type == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
    const auto& notice = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
    if (notice.selection != atoms_.xsettingsSelection) return;
    follow(notice.subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER ? notice.owner : XCB_NONE);
  } else if (type == XCB_PROPERTY_NOTIFY) {
    const auto& notice = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (owner_ != XCB_NONE && notice.window == owner_ && notice.atom == atoms_.xsettingsSettings) readSettings();
  }
}

void ReduceMotionSetting::follow(xcb_window_t owner) {
  owner_ = owner;
  if (owner == XCB_NONE) {
    ++reads_;  // what a read under way says is of a manager that is gone
    setReduceMotion(false);
    return;
  }
  // The manager rewrites the property on its window at every change. Its
  // window may be gone already: the error is expected then, not reported.
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  replies_.whenChecked(xcb_change_window_attributes_checked(connection_.get(), owner, XCB_CW_EVENT_MASK, &events),
                       [](std::optional<XError>) {});
  readSettings();
}

void ReduceMotionSetting::readSettings() {
  const std::uint64_t read = ++reads_;
  replies_.when<xcb_get_property_reply_t>(
      xcb_get_property(connection_.get(), 0, owner_, atoms_.xsettingsSettings, atoms_.xsettingsSettings, 0,
                       UINT32_MAX / 4),
      [this, read](Answer<xcb_get_property_reply_t> settings) {
        if (read != reads_) return;
        // A window gone meanwhile answers with an error: its manager said nothing.
        if (!settings || settings->format != 8) {
          setReduceMotion(false);
          return;
        }
        const std::span blob(static_cast<const std::uint8_t*>(xcb_get_property_value(settings.reply.get())),
                             static_cast<std::size_t>(xcb_get_property_value_length(settings.reply.get())));
        setReduceMotion(xsettingsInteger(blob, "Gtk/EnableAnimations") == 0);
      });
}

void ReduceMotionSetting::setReduceMotion(bool reduceMotion) {
  if (reduceMotion == reduceMotion_) return;
  reduceMotion_ = reduceMotion;
  if (changed_) changed_(reduceMotion);
}

}  // namespace wrenmoor::x11
