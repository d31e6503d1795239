/*
 * Tracks whether the XSETTINGS manager asks for less motion, without ever waiting for the server.
 * The constructor asks who owns the settings selection, and `handle` learns of later owners and of
 * changes to the owner's property. Both lead to `readSettings`, whose reply is parsed by
 * `xsettingsInteger` with a bounds-checked reader. Replies arrive later and may be outdated, so a
 * read counter decides which one may set the result.
 */
#include "platform/x11/xsettings.h"

#include <xcb/xfixes.h>

namespace wrenmoor::x11 {
namespace {

enum class SettingType : std::uint8_t { Integer = 0, String = 1, Colour = 2 };

// Reads the blob's fields in the byte order its first byte names; every read
// checks the length first.
class BlobReader {
 public:
  // Keeps a view, not a copy: the blob's memory must outlive the reader and each text it returns.
  explicit BlobReader(std::span<const std::uint8_t> blob) : blob_(blob) {}

  // Must run first, since the reads of 2 and 4 bytes depend on the order found here. Skipping
  // three bytes after it puts the next read at offset 4.
  bool readByteOrder() {
    const auto order = byte();
    if (!order || *order > 1) return false;
    mostSignificantFirst_ = *order == 1;
    return skip(3);
  }
  std::optional<std::uint8_t> byte() {
    // `at_` never passes the blob's size, so this subtraction cannot wrap around. Comparing what
    // is left, rather than adding to `at_`, also keeps a huge length from overflowing.
    if (blob_.size() - at_ < 1) return std::nullopt;
    return blob_[at_++];
  }
  std::optional<std::uint16_t> card16() {
    const auto value = unsignedOf(2);
    if (!value) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
  }
  std::optional<std::uint32_t> card32() { return unsignedOf(4); }
  std::optional<std::string_view> text(std::size_t length) {
    if (blob_.size() - at_ < length) return std::nullopt;
    const std::string_view result(reinterpret_cast<const char*>(blob_.data() + at_), length);
    at_ += length;
    return result;
  }
  bool skip(std::size_t count) {
    if (blob_.size() - at_ < count) return false;
    at_ += count;
    return true;
  }
  // Skips the padding after `length` bytes up to the next multiple of 4.
  bool skipPadding(std::size_t length) { return skip((4 - length % 4) % 4); }

 private:
  std::optional<std::uint32_t> unsignedOf(std::size_t size) {
    if (blob_.size() - at_ < size) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      // Takes the most significant byte first in either order. The bytes 01 02 give 258 when that
      // byte leads; otherwise index 1 is read before index 0, giving 513.
      const std::size_t index = mostSignificantFirst_ ? i : size - 1 - i;
      value = value << 8 | blob_[at_ + index];
    }
    at_ += size;
    return value;
  }

  std::span<const std::uint8_t> blob_;
  std::size_t at_ = 0;
  bool mostSignificantFirst_ = false;
};

}  // namespace

// Walks the settings in order, because each one's length is known only by reading it. An entry
// with the right name but another type is passed over, and the first integer match ends the walk.
std::optional<std::int32_t> xsettingsInteger(std::span<const std::uint8_t> blob, std::string_view name) {
  BlobReader reader(blob);
  if (!reader.readByteOrder() || !reader.card32() /* serial */) return std::nullopt;
  const auto count = reader.card32();
  if (!count) return std::nullopt;
  // The count comes from the blob, but a false one does no harm to memory: each round consumes at
  // least 8 bytes, so the walk ends with nothing once they run out.
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto type = reader.byte();
    if (!type || !reader.skip(1)) return std::nullopt;
    const auto nameLength = reader.card16();
    if (!nameLength) return std::nullopt;
    const auto settingName = reader.text(*nameLength);
    // The padding depends on the name's length: 20 bytes take none, 21 take 3.
    if (!settingName || !reader.skipPadding(*nameLength) || !reader.card32() /* last-change serial */)
      return std::nullopt;
    switch (static_cast<SettingType>(*type)) {
      case SettingType::Integer: {
        const auto value = reader.card32();
        if (!value) return std::nullopt;
        // The same 32 bits read as signed: 0xFFFFFFFF becomes -1.
        if (*settingName == name) return static_cast<std::int32_t>(*value);
        break;
      }
      case SettingType::String: {
        const auto length = reader.card32();
        if (!length || !reader.skip(*length) || !reader.skipPadding(*length)) return std::nullopt;
        break;
      }
      case SettingType::Colour:
        if (!reader.skip(8)) return std::nullopt;
        break;
      default:
        return std::nullopt;  // an unknown type's length cannot be known
    }
  }
  return std::nullopt;
}

ReduceMotionSetting::ReduceMotionSetting(const Connection& connection, const Atoms& atoms, PendingReplies& replies)
    : connection_(connection),
      atoms_(atoms),
      replies_(replies),
      // Known to be there: the backend does not start without XFixes.
      xfixesFirstEvent_(xcb_get_extension_data(connection.get(), &xcb_xfixes_id)->first_event) {
  xcb_connection_t* c = connection.get();
  const std::uint32_t changes = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
  // Selected before the owner is asked for, so a change after that answer still arrives as an
  // event.
  xcb_xfixes_select_selection_input(c, connection.root(), atoms.xsettingsSelection, changes);
  replies_.when<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(c, atoms.xsettingsSelection),
                                                 [this](Answer<xcb_get_selection_owner_reply_t> answer) {
                                                   // A notice of a newer owner may have come first.
                                                   if (answer && owner_ == XCB_NONE) follow(answer->owner);
                                                 });
}

void ReduceMotionSetting::handle(const xcb_generic_event_t& event) {
  // The top bit marks events sent by another client; without the mask those would match no type.
  const int type = event.response_type & 0x7f;
  if (type == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
    const auto& notice = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
    if (notice.selection != atoms_.xsettingsSelection) return;
    // The other two subtypes mean that the owner's window or client is gone, so there is no
    // manager to follow.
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
    reduceMotion_ = false;
    return;
  }
  // The manager rewrites the property on its window at every change. Its
  // window may be gone already: the error is expected then, not reported.
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Asked for before the read below: a change made after the property was read then brings a
  // notice and a fresh read.
  replies_.whenChecked(xcb_change_window_attributes_checked(connection_.get(), owner, XCB_CW_EVENT_MASK, &events),
                       [](std::optional<XError>) {});
  readSettings();
}

void ReduceMotionSetting::readSettings() {
  // Each read takes a new number, and only the latest may set the result. If the property changes
  // while read 1 is under way, read 2 starts and the answer to 1 is dropped, as 1 is not 2.
  const std::uint64_t read = ++reads_;
  replies_.when<xcb_get_property_reply_t>(
      xcb_get_property(connection_.get(), 0, owner_, atoms_.xsettingsSettings, atoms_.xsettingsSettings, 0,
                       UINT32_MAX / 4),
      [this, read](Answer<xcb_get_property_reply_t> settings) {
        if (read != reads_) return;
        // A window gone meanwhile answers with an error: its manager said nothing.
        if (!settings || settings->format != 8) {
          reduceMotion_ = false;
          return;
        }
        const std::span blob(static_cast<const std::uint8_t*>(xcb_get_property_value(settings.reply.get())),
                             static_cast<std::size_t>(xcb_get_property_value_length(settings.reply.get())));
        // An empty optional never equals 0, so a missing or malformed setting counts as no wish
        // for less motion, just like a nonzero value.
        reduceMotion_ = xsettingsInteger(blob, "Gtk/EnableAnimations") == 0;
      });
}

}  // namespace wrenmoor::x11
