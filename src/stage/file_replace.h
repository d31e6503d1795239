#pragma once

#include <optional>
#include <span>
#include <string>

namespace wrenmoor {

// Any thread. Makes the regular file at `path` hold exactly `bytes`: writes a
// new file beside it and renames it over `path`, so a failure at any step
// leaves an existing file as it was and no new file behind. A symbolic link is
// followed: the file it names is replaced and the link stays. A path naming
// anything but a regular file or nothing yet (a FIFO, a device, a socket, a
// folder) is refused without being opened. The file gets an existing file's
// permissions, else those a new file gets under the umask. Nothing on
// success; otherwise why it failed.
std::optional<std::string> replaceFile(const std::string& path, std::span<const unsigned char> bytes);

}  // namespace wrenmoor
