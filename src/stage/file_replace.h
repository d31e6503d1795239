#pragma once

#include <optional>
#include <span>
#include <string>

namespace wrenmoor {

// Any thread. Makes the regular file at `path` hold exactly `bytes`: writes a
// new file beside it, gives it a random hidden name and renames it over
// `path`, so a failure at any step leaves an existing file as it was and no
// new file behind. Where the file system has unnamed files (O_TMPFILE), the
// file is named only once written: a process ended while writing leaves
// nothing behind either. A symbolic link is followed (the file it names is
// replaced and the link stays) only where the kernel's protected-link rule
// would: a link in a sticky, world-writable folder must be owned by this
// process's user or by the folder's owner, at every step of a chain. A path naming anything but a
// regular file or nothing yet (a FIFO, a device, a socket, a folder) is
// refused without being opened. The file keeps an existing file's permissions
// when this process's user owns that file; otherwise it gets those a new file
// gets under the umask. Nothing on success; otherwise why it failed.
std::optional<std::string> replaceFile(const std::string& path, std::span<const unsigned char> bytes);

}  // namespace wrenmoor
