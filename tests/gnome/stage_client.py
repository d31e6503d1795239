#!/usr/bin/python3
"""A client of the GNOME Shell extension's D-Bus protocol (org.wrenmoor.Stage1,
companions/PROTOCOL.md), playing the part of the program: each StageClient is
a bus connection of its own, so each is a separate stage owner.

    client = StageClient(session.connect())
    client.create("Meta-0")
    client.present(night=0.9, picture=(320, 200, 640, 400), settled=True)
    frame = client.read_frame(640, 400)           # an Image

Run as a script it makes a stage, shows it, prints "ready" and waits to be
killed (the lifetime tests):

    stage_client.py hold CONNECTOR
"""
import os
import sys
import time

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gnome_session import Image  # noqa: E402

NAME = "org.gnome.Shell"
PATH = "/org/wrenmoor/Stage"
IFACE = "org.wrenmoor.Stage1"
ERROR = "org.wrenmoor.Stage1.Error."


class CallError(Exception):
    """A D-Bus error answer: `name` is the error's name."""

    def __init__(self, name, message):
        super().__init__(f"{name}: {message}")
        self.name, self.message = name, message


def argb_pixels(width, height, colour):
    """Premultiplied native-endian 32-bit pixels (Cairo's ARGB32) of one
    (r, g, b, a) colour, rows width x 4 bytes apart."""
    r, g, b, a = colour
    premultiplied = bytes((b * a // 255, g * a // 255, r * a // 255, a))
    if sys.byteorder == "big":
        premultiplied = premultiplied[::-1]
    return premultiplied * (width * height)


def memfd_with(data, size=None):
    fd = os.memfd_create("stage-pixels", os.MFD_CLOEXEC)
    os.ftruncate(fd, size if size is not None else len(data))
    if data:
        os.pwrite(fd, data, 0)
    return fd


class StageClient:
    def __init__(self, connection):
        self.bus = connection
        self.signals = []
        self._subscription = connection.signal_subscribe(
            NAME, IFACE, None, PATH, None, Gio.DBusSignalFlags.NONE, self._on_signal)

    def close(self):
        if self.bus.is_closed():
            return
        self.bus.signal_unsubscribe(self._subscription)
        self.bus.close_sync(None)

    @property
    def unique_name(self):
        return self.bus.get_unique_name()

    def _on_signal(self, connection, sender, path, iface, name, params):
        self.signals.append((time.monotonic(), name, params.unpack() if params else ()))

    def pump(self, seconds):
        """Runs this thread's main context for a while, taking in signals."""
        context = GLib.MainContext.default()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            context.iteration(False) or time.sleep(0.002)

    def wait_signal(self, name, seconds, after=0.0):
        """Waits until signal `name` arrived (later than `after`), returns its args."""
        context = GLib.MainContext.default()
        end = time.monotonic() + seconds
        while True:
            for when, signal, args in self.signals:
                if signal == name and when > after:
                    return args
            if time.monotonic() > end:
                raise TimeoutError(f"no {name} within {seconds} s")
            context.iteration(False) or time.sleep(0.002)

    def count(self, name, since=0.0):
        return sum(1 for when, signal, _ in self.signals if signal == name and when > since)

    def call(self, method, signature=None, args=None, reply=None, fds=(), timeout_ms=20000):
        """Calls a method; returns its unpacked answer, raises CallError on an
        error answer. `fds` are descriptors sent along (the caller keeps its own)."""
        fd_list = Gio.UnixFDList.new_from_array([os.dup(fd) for fd in fds]) if fds else None
        params = GLib.Variant(signature, args) if signature else None
        try:
            result, _ = self.bus.call_with_unix_fd_list_sync(
                NAME, PATH, IFACE, method, params, GLib.VariantType(reply) if reply else None,
                Gio.DBusCallFlags.NONE, timeout_ms, fd_list, None)
        except GLib.Error as e:
            name = Gio.DBusError.get_remote_error(e) or "unknown"
            message = e.message.split(": ", 1)[1] if e.message.startswith("GDBus.Error:") else e.message
            raise CallError(name, message) from None
        return result.unpack() if result is not None else None

    # ---- the protocol -----------------------------------------------------------

    def hello(self):
        return self.call("Hello", reply="(sub)")

    def monitors(self):
        return self.call("Monitors", reply="(a(ssssiiiidb))")[0]

    def windows(self):
        return self.call("Windows", reply="(a(uussiiiibb))")[0]

    def create(self, connector, hidden=False):
        return self.call("CreateStage", "(sb)", (connector, hidden), "(u)")[0]

    def set_visible(self, shown):
        self.call("SetVisible", "(b)", (shown,))

    def set_through(self, through):
        self.call("SetThrough", "(b)", (through,))

    def present(self, night=0.0, picture=(0, 0, 1280, 800), opacity=1.0, pointer=None, settled=True):
        px, py = pointer if pointer else (0.0, 0.0)
        self.call("Present", "((ddddddbddb))",
                  ((float(night), *map(float, picture), float(opacity), pointer is not None, float(px), float(py),
                    settled),))

    def set_pointer_image(self, width, height, colour, density=1.0):
        fd = memfd_with(argb_pixels(width, height, colour))
        try:
            self.call("SetPointerImage", "(hiiid)", (0, width, height, width * 4, density), fds=[fd])
        finally:
            os.close(fd)

    def set_picture(self, width, height, colour):
        fd = memfd_with(argb_pixels(width, height, colour))
        try:
            self.call("SetPicture", "(hiii)", (0, width, height, width * 4), fds=[fd])
        finally:
            os.close(fd)

    def start_mirror(self, excluded=()):
        self.call("StartMirror", "(au)", (list(excluded),))

    def set_excluded(self, excluded):
        self.call("SetExcluded", "(au)", (list(excluded),))

    def stop_mirror(self):
        self.call("StopMirror")

    def read_frame(self, width, height):
        """Returns (Image, excluded numbers named)."""
        fd = memfd_with(b"", width * height * 4)
        try:
            w, h, stride, excluded = self.call("ReadFrame", "(hii)", (0, width, height), "(iiiau)", fds=[fd])
            return Image(w, h, stride, os.pread(fd, stride * h, 0)), excluded
        finally:
            os.close(fd)

    def read_screen(self, size, cursor=False):
        width, height = size
        fd = memfd_with(b"", width * height * 4)
        try:
            w, h, stride = self.call("ReadScreen", "(hb)", (0, cursor), "(iii)", fds=[fd])
            return Image(w, h, stride, os.pread(fd, stride * h, 0))
        finally:
            os.close(fd)

    def end(self):
        self.call("EndStage")


def hold(connector):
    client = StageClient(Gio.bus_get_sync(Gio.BusType.SESSION, None))
    number = client.create(connector)
    client.present(night=1.0, picture=(0, 0, 0, 0), opacity=1.0, settled=True)
    client.set_visible(True)
    print(f"ready {number}", flush=True)
    while True:
        time.sleep(60)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "hold":
        hold(sys.argv[2])
    else:
        sys.exit(__doc__)
