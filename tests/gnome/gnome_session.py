"""A private GNOME Shell for tests: headless on Wayland (with Xwayland for X11
clients when asked) or on X11 under a private Xvfb, run as an unprivileged
user in a session bus of its own, with a stand-in system bus, software GL, the
overview closed, hot corners, the welcome tour, notifications and the screen
lock off, and the given extensions installed and enabled before it starts.

    with GnomeSession(extensions=[path]) as shell:
        bus = shell.bus()                      # a connection of this process
        window = shell.open_window('Alpha', '#c00000', 400, 300)
        shot = shell.screenshot()              # the compositor's own pixels
        shell.input().move_to(200, 200).click()

Everything it starts is ended when the block ends, however it ends: the
processes it started by pid, and every process that inherited the session's
mark in its environment (services the bus started, clients). Every wait has a
deadline and raises SessionError, with the shell's log, when it passes.

The user is WRENMOOR_GNOME_USER (default wrenmoor-gnome; created when
missing, when this runs as root) and the run-time files go under
WRENMOOR_GNOME_RUN (default /tmp/wrenmoor-gnome), one folder a session, so
sessions can run side by side; the folder goes with the session, but the
shell's log is kept in WRENMOOR_GNOME_LOGS when that names a folder. Run as any other user, the session runs as
that user.

When WRENMOOR_GNOME_CHROOT names the root of another system (a Debian with
a newer GNOME Shell), the shell, its buses and its settings run in that root
(as root, with chroot), and everything else (the tests, their windows, the
program) here: the two meet in WRENMOOR_GNOME_RUN, which must be mounted at
the same path inside the root, and which holds the buses' and the Wayland
display's sockets; X11 clients reach that root's Xwayland by its abstract
socket. The user is made in the root too, with the same ids.
"""
import contextlib
import fcntl
import os
import pwd
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
BTN_LEFT = 0x110
CHROOT = shutil.which("chroot", path="/usr/sbin:/sbin:/usr/bin:/bin") or "chroot"
KEY_ESC = 1



@contextlib.contextmanager
def _accounts_lock(root):
    """Held while a system's users are looked up and made."""
    with open(os.path.join(root, "tmp", "wrenmoor-gnome-accounts.lock"), "w") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        yield


class SessionError(Exception):
    pass


def wait_until(what, seconds, probe, interval=0.05, log=None):
    """Calls probe() until it returns something true, and returns that; raises
    SessionError naming `what` (with the tail of `log`, a callable) after
    `seconds`."""
    end = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            tail = log() if log else ""
            raise SessionError(f"{what}: not within {seconds} s{tail}")
        time.sleep(interval)


class Image:
    """Pixels as straight RGBA rows."""

    def __init__(self, width, height, stride, data):
        self.width, self.height, self.stride, self.data = width, height, stride, bytes(data)

    @classmethod
    def from_png(cls, path):
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
        if not pixbuf.get_has_alpha():
            pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
        return cls(pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride(), pixbuf.get_pixels())

    def pixel(self, x, y):
        at = y * self.stride + x * 4
        return tuple(self.data[at:at + 4])

    def mean(self, x, y, width, height):
        """The mean (r, g, b) over a rectangle."""
        sums = [0, 0, 0]
        for row in range(y, y + height):
            at = row * self.stride + x * 4
            line = self.data[at:at + width * 4]
            for channel in range(3):
                sums[channel] += sum(line[channel::4])
        count = width * height
        return tuple(s / count for s in sums)

    def count(self, predicate, step=1):
        """How many pixels (every `step`th in both directions) match."""
        n = 0
        for y in range(0, self.height, step):
            for x in range(0, self.width, step):
                if predicate(self.pixel(x, y)):
                    n += 1
        return n

    def save_png(self, path):
        pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(self.data), GdkPixbuf.Colorspace.RGB, True, 8,
                                                 self.width, self.height, self.stride)
        pixbuf.savev(path, "png", [], [])


def near(pixel, colour, tolerance=24):
    """Whether an (r, g, b[, a]) pixel is within `tolerance` of a colour in each channel."""
    return all(abs(a - b) <= tolerance for a, b in zip(pixel[:3], colour[:3]))


class Input:
    """Pointer and keys through org.gnome.Mutter.RemoteDesktop, one session
    for one batch (the shell shows a sign while a session lives). Absolute
    positions are reached by first moving far to the top-left, so the
    layout's top-left monitor must start at (0, 0)."""

    def __init__(self, shell):
        self._bus = shell.bus()
        (self._path,) = self._call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                                   "CreateSession")
        self._session("Start")
        # GNOME 48 drops what comes at once after Start, while it makes the
        # session's virtual devices; nothing outside says when they are ready.
        time.sleep(0.3)

    def _call(self, path, iface, method, args=None):
        return self._bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, iface, method, args, None,
                                   Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def _session(self, method, args=None):
        return self._call(self._path, "org.gnome.Mutter.RemoteDesktop.Session", method, args)

    def move_to(self, x, y):
        # A move that would leave every monitor stops at the edge of the
        # pointer's own; steps shorter than a monitor cross to the next.
        for _ in range(10):
            self._session("NotifyPointerMotionRelative", GLib.Variant("(dd)", (-1000.0, 0.0)))
        for _ in range(10):
            self._session("NotifyPointerMotionRelative", GLib.Variant("(dd)", (0.0, -1000.0)))
        self._session("NotifyPointerMotionRelative", GLib.Variant("(dd)", (float(x), float(y))))
        time.sleep(0.05)
        return self

    def move_by(self, dx, dy):
        self._session("NotifyPointerMotionRelative", GLib.Variant("(dd)", (float(dx), float(dy))))
        return self

    def press(self, button=BTN_LEFT):
        self._session("NotifyPointerButton", GLib.Variant("(ib)", (button, True)))
        return self

    def release(self, button=BTN_LEFT):
        self._session("NotifyPointerButton", GLib.Variant("(ib)", (button, False)))
        return self

    def click(self, button=BTN_LEFT):
        self.press(button)
        time.sleep(0.03)
        self.release(button)
        time.sleep(0.05)
        return self

    def key(self, code):
        self._session("NotifyKeyboardKeycode", GLib.Variant("(ub)", (code, True)))
        self._session("NotifyKeyboardKeycode", GLib.Variant("(ub)", (code, False)))
        return self

    def close(self):
        with contextlib.suppress(GLib.Error):
            self._session("Stop")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class TestWindow:
    """A GTK 3 window of test_window.py run in the session: a solid colour,
    optionally ticking (a counter repainted every `tick` ms) and logging
    clicks. Commands go to its stdin, events come back as lines."""

    def __init__(self, process, title):
        self.process, self.title = process, title
        self._lines = []
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_line(lambda line: line == "ready", 20, "the window to map")

    def _read(self):
        for line in self.process.stdout:
            with self._cond:
                self._lines.append(line.strip())
                self._cond.notify_all()
        with self._cond:
            self._lines.append(None)
            self._cond.notify_all()

    def lines(self):
        with self._cond:
            return [line for line in self._lines if line is not None]

    def wait_line(self, predicate, seconds, what):
        end = time.monotonic() + seconds
        with self._cond:
            while True:
                for line in self._lines:
                    if line is None:
                        raise SessionError(f"{self.title} ended while waiting for {what}")
                    if predicate(line):
                        return line
                left = end - time.monotonic()
                if left <= 0:
                    raise SessionError(f"{self.title}: no {what} within {seconds} s (it said {self._lines[-5:]})")
                self._cond.wait(left)

    @property
    def xid(self):
        """The X window id an X11 client's window has (None on Wayland)."""
        for line in self.lines():
            if line.startswith("xid "):
                return int(line.split()[1])
        return None

    def clicks(self):
        return [line for line in self.lines() if line.startswith("click ")]

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def close(self):
        if self.process.poll() is None:
            with contextlib.suppress(OSError, ValueError):
                self.send("quit")
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class GnomeSession:
    """One private GNOME Shell. `mode` is "wayland" or "x11"; `xwayland`
    starts Xwayland beside a Wayland shell for X11 clients; `monitors` lists
    the (width, height) of each virtual monitor (Wayland; X11 has one)."""

    def __init__(self, mode="wayland", xwayland=False, extensions=(), monitors=((1280, 800),),
                 user=None, run_root=None, shell="gnome-shell", start_seconds=60, root=None):
        if mode not in ("wayland", "x11"):
            raise ValueError(mode)
        self.mode, self.xwayland, self.monitors = mode, xwayland, list(monitors)
        self.extensions = list(extensions)
        self.shell_program = shell
        self.start_seconds = start_seconds
        self.user = user or os.environ.get("WRENMOOR_GNOME_USER", "wrenmoor-gnome")
        self.run_root = run_root or os.environ.get("WRENMOOR_GNOME_RUN", "/tmp/wrenmoor-gnome")
        self.root = root or os.environ.get("WRENMOOR_GNOME_CHROOT") or None
        self._processes = []
        self._bus = None
        self.dir = None
        self.env = None
        self.x_display = None

    # ---- life ---------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self._account()
        if (self.xwayland or self.mode == "x11") and os.geteuid() == 0:
            # Xwayland and Xvfb put their sockets there, which a system makes
            # at boot (a bare container or chroot may lack it).
            for top in ("/", self.root) if self.root else ("/",):
                sockets = os.path.join(top, "tmp/.X11-unix")
                os.makedirs(sockets, exist_ok=True)
                if os.stat(sockets).st_uid != 0:
                    os.chown(sockets, 0, 0)
                os.chmod(sockets, 0o1777)
        os.makedirs(self.run_root, exist_ok=True)
        os.chmod(self.run_root, 0o755)
        if self.root and not os.path.samefile(self.run_root, self._inside(self.run_root)):
            raise SessionError(f"{self.run_root} is not mounted at the same path in {self.root}")
        self.dir = tempfile.mkdtemp(prefix="session-", dir=self.run_root)
        self.mark = os.path.basename(self.dir)
        runtime, home = os.path.join(self.dir, "run"), os.path.join(self.dir, "home")
        for d in (runtime, home, os.path.join(self.dir, "shots")):
            os.makedirs(d)
        self.log_path = os.path.join(self.dir, "shell.log")
        self.env = {
            "HOME": home, "USER": self.user, "LOGNAME": self.user, "PATH": "/usr/bin:/bin",
            "XDG_RUNTIME_DIR": runtime, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": self.mode, "LANG": "C.UTF-8",
            "LIBGL_ALWAYS_SOFTWARE": "1", "GALLIUM_DRIVER": "llvmpipe", "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "dconf",
            # Every process of the session inherits this; teardown finds them by it.
            "WRENMOOR_LAB_SESSION": self.mark,
        }
        self._install_extensions(home)
        self._chown_tree(self.dir)
        os.chmod(runtime, 0o700)

        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(_BUS_CONFIG)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._bus_daemon(config, os.path.join(runtime, "bus"))
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = self._bus_daemon(config, os.path.join(runtime, "system_bus_socket"))
        self._settings()

        log = open(self.log_path, "w")
        if self.mode == "x11":
            self.x_display = self._xvfb()
            self.env["DISPLAY"] = self.x_display
            argv = [self.shell_program, "--x11", "--replace"]
        else:
            self.env["WAYLAND_DISPLAY"] = f"wrenmoor-{self.mark}"
            argv = [self.shell_program, "--headless", "--wayland", f"--wayland-display={self.env['WAYLAND_DISPLAY']}"]
            if not self.xwayland:
                argv.append("--no-x11")
            for width, height in self.monitors:
                argv.append(f"--virtual-monitor={width}x{height}")
        self.shell = self._spawn(argv, stdout=log, stderr=subprocess.STDOUT, inside=True)
        log.close()
        self._wait_ready()

    def stop(self):
        """Ends everything the session started, the shell first."""
        if self._bus is not None:
            with contextlib.suppress(GLib.Error):
                self._bus.close_sync(None)
            self._bus = None
        for process in reversed(self._processes):
            if process.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self._processes = []
        if self.dir:
            self._sweep()
            self._unmount()
            keep = os.environ.get("WRENMOOR_GNOME_LOGS")
            if keep:
                os.makedirs(keep, exist_ok=True)
                with contextlib.suppress(OSError):
                    shutil.copy(self.log_path, os.path.join(keep, f"{self.mark}.log"))
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def _sweep(self):
        """Ends every process that carries this session's mark (services the
        buses started, clients), by pid: SIGTERM, then SIGKILL."""
        needle = f"WRENMOOR_LAB_SESSION={self.mark}".encode()

        def marked():
            pids = []
            for entry in os.listdir("/proc"):
                if not entry.isdigit() or int(entry) == os.getpid():
                    continue
                try:
                    with open(f"/proc/{entry}/environ", "rb") as f:
                        if needle in f.read().split(b"\0"):
                            pids.append(int(entry))
                except OSError:
                    pass
            return pids

        for sig, seconds in ((signal.SIGTERM, 3), (signal.SIGKILL, 3)):
            for pid in marked():
                with contextlib.suppress(ProcessLookupError, PermissionError):
                    os.kill(pid, sig)
            end = time.monotonic() + seconds
            while marked() and time.monotonic() < end:
                time.sleep(0.05)
        left = marked()
        if left:
            raise SessionError(f"processes of the session outlived SIGKILL: {left}")

    def _unmount(self):
        """Takes away what the session's services mounted in its folder (the
        document portal's FUSE file system in the run-time folder), which
        outlives the processes that served it."""
        with open("/proc/self/mounts") as f:
            points = [line.split()[1].replace("\\040", " ") for line in f]
        inside = self._inside(self.dir)
        for point in sorted((p for p in points if p.startswith(self.dir + "/") or p.startswith(inside + "/")),
                            reverse=True):
            command = ["umount", "-l", point] if os.geteuid() == 0 else ["fusermount", "-u", "-z", point]
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)

    def _inside(self, path):
        """Where a path of the shell's own system is seen from here."""
        return os.path.join(self.root, path.lstrip("/")) if self.root else path

    # ---- set-up ---------------------------------------------------------------

    def _account(self):
        if os.geteuid() != 0:
            self.user = pwd.getpwuid(os.geteuid()).pw_name
        else:
            # Sessions start side by side: one of them makes the user, the
            # others wait for it and find it made.
            with _accounts_lock("/"):
                try:
                    pwd.getpwnam(self.user)
                except KeyError:
                    useradd = shutil.which("useradd", path="/usr/sbin:/sbin:/usr/bin:/bin") or "useradd"
                    subprocess.run([useradd, "--create-home", "--shell", "/bin/bash", self.user], check=True,
                                   timeout=30)
        entry = pwd.getpwnam(self.user)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        if self.root:
            with _accounts_lock(self.root):
                self._account_inside()

    def _account_inside(self):
        """The user, with the same ids, in the other root, which lists its own."""
        if os.geteuid() != 0:
            raise SessionError(f"a shell in {self.root} is started with chroot, which only root may use")
        with open(os.path.join(self.root, "etc/passwd")) as f:
            if any(line.split(":")[2:3] == [str(self.uid)] for line in f):
                return
        for command in (["/usr/sbin/groupadd", "-f", "-g", str(self.gid), self.user],
                        ["/usr/sbin/useradd", "-M", "-N", "-u", str(self.uid), "-g", str(self.gid), "-s", "/bin/bash",
                         self.user]):
            subprocess.run([CHROOT, self.root, *command], check=True, timeout=30, stdout=subprocess.DEVNULL)

    def _chown_tree(self, top):
        if os.geteuid() != 0:
            return
        for root, dirs, files in os.walk(top):
            os.chown(root, self.uid, self.gid)
            for name in files:
                os.chown(os.path.join(root, name), self.uid, self.gid, follow_symlinks=False)

    def _install_extensions(self, home):
        import json
        target = os.path.join(home, ".local/share/gnome-shell/extensions")
        os.makedirs(target)
        self.uuids = []
        for source in self.extensions:
            with open(os.path.join(source, "metadata.json")) as f:
                uuid = json.load(f)["uuid"]
            shutil.copytree(source, os.path.join(target, uuid))
            self.uuids.append(uuid)
        # GNOME 48 shows a warning once about extensions and locking.
        open(os.path.join(home, ".local/share/gnome-shell/lock-warning-shown"), "w").close()
        # The shell asks extensions.gnome.org for updates of per-user
        # extensions when an extensions app is installed; hiding the app
        # keeps the session off the network.
        applications = os.path.join(home, ".local/share/applications")
        os.makedirs(applications)
        for app in ("org.gnome.Extensions.desktop", "com.mattjakeman.ExtensionManager.desktop"):
            with open(os.path.join(applications, app), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nName=Hidden\nExec=false\nHidden=true\n")

    def _spawn(self, argv, inside=False, **options):
        """Starts argv as the session's user; `inside`: in the other root,
        when there is one (chroot then takes the user's ids itself, and
        execs argv in the same process)."""
        options.setdefault("stdin", subprocess.DEVNULL)
        if inside and self.root:
            argv = [CHROOT, f"--userspec={self.uid}:{self.gid}", f"--groups={self.gid}", self.root, *argv]
        elif os.geteuid() == 0:
            options.update(user=self.uid, group=self.gid, extra_groups=[])
        process = subprocess.Popen(argv, env=options.pop("env", self.env), cwd=self.env["HOME"],
                                   start_new_session=True, **options)
        self._processes.append(process)
        return process

    def _read_line_from(self, argv, seconds, what, inside=False):
        """Starts argv with a pipe's write end at the fd it prints to, and
        returns the first line it writes there."""
        read_end, write_end = os.pipe()
        try:
            with open(self.log_path + ".aux", "a") as messages:
                process = self._spawn([a.replace("{fd}", str(write_end)) for a in argv], pass_fds=[write_end],
                                      stdout=subprocess.DEVNULL, stderr=messages, inside=inside)
            os.close(write_end)
            write_end = -1
            data = b""
            end = time.monotonic() + seconds
            while not data.endswith(b"\n"):
                left = end - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise SessionError(f"{what} did not start within {seconds} s")
                piece = os.read(read_end, 256)
                if not piece:
                    raise SessionError(f"{what} ended at start (status {process.wait()})")
                data += piece
            return data.decode().strip()
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)

    def _bus_daemon(self, config, path):
        self._read_line_from(["dbus-daemon", "--nofork", f"--config-file={config}", f"--address=unix:path={path}",
                              "--print-address={fd}"], 10, "dbus-daemon", inside=True)
        return f"unix:path={path}"

    def _xvfb(self):
        width, height = self.monitors[0]
        number = self._read_line_from(["Xvfb", "-displayfd", "{fd}", "-screen", "0", f"{width}x{height}x24",
                                       "-nolisten", "tcp", "-noreset"], 15, "Xvfb")
        return f":{number}"

    def _settings(self):
        uuids = "[" + ", ".join(f"'{u}'" for u in self.uuids) + "]"
        settings = [
            ("org.gnome.shell", "enabled-extensions", uuids),
            ("org.gnome.shell", "disable-user-extensions", "false"),
            ("org.gnome.shell", "welcome-dialog-last-shown-version", "'999'"),
            ("org.gnome.desktop.interface", "enable-hot-corners", "false"),
            ("org.gnome.desktop.notifications", "show-banners", "false"),
            ("org.gnome.desktop.session", "idle-delay", "uint32 0"),
            ("org.gnome.desktop.screensaver", "lock-enabled", "false"),
            ("org.gnome.desktop.screensaver", "idle-activation-enabled", "false"),
            ("org.gnome.mutter", "center-new-windows", "true"),
        ]
        script = "; ".join(f"gsettings set {schema} {key} \"{value}\"" for schema, key, value in settings)
        process = self._spawn(["sh", "-ec", script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              inside=True)
        out, _ = process.communicate(timeout=30)
        if process.returncode != 0:
            raise SessionError(f"gsettings failed: {out}")

    def _shell_log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return "\n--- shell log (end) ---\n" + "".join(f.readlines()[-40:])
        except OSError:
            return ""

    def _wait_ready(self):
        def shell_up():
            if self.shell.poll() is not None:
                raise SessionError(f"gnome-shell ended at start (status {self.shell.returncode})"
                                   + self._shell_log())
            return self.name_owner("org.gnome.Shell") and self._overview_active() is not None \
                and self._extensions_settled()

        wait_until("gnome-shell to start", self.start_seconds, shell_up, 0.1, self._shell_log)
        if self.mode == "wayland" and self.xwayland:
            self.x_display = wait_until("Xwayland to start", 20, self._find_xwayland, 0.1, self._shell_log)
        self.close_overview()

    def _extensions_settled(self):
        for uuid in self.uuids:
            info = self.extension_info(uuid)
            if not info or info.get("state") not in (1.0, 3.0, 4.0):
                return False
        return True

    def _find_xwayland(self):
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                if parent != self.shell.pid:
                    continue
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
            except (OSError, IndexError, ValueError):
                continue
            if argv and argv[0].endswith(b"Xwayland"):
                display = next((a.decode() for a in argv if a.startswith(b":")), None)
                if display and os.path.exists(self._inside(f"/tmp/.X11-unix/X{display[1:]}")):
                    return display
        return None

    # ---- the session from outside ---------------------------------------------

    def bus(self):
        """This process's connection to the session bus (made once)."""
        if self._bus is None:
            self._bus = self.connect()
        return self._bus

    def connect(self):
        """A new connection of this process to the session bus: each is a
        separate bus client (a separate stage owner)."""
        return Gio.DBusConnection.new_for_address_sync(
            self.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def call(self, name, path, iface, method, args=None, reply=None, timeout_ms=10000):
        return self.bus().call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                                    Gio.DBusCallFlags.NONE, timeout_ms, None).unpack()

    def name_owner(self, name):
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", GLib.Variant("(s)", (name,)), "(s)")[0]
        except GLib.Error:
            return None

    def extension_info(self, uuid):
        try:
            return self.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo",
                             GLib.Variant("(s)", (uuid,)), "(a{sv})")[0]
        except GLib.Error:
            return None

    def set_extension_enabled(self, uuid, enabled, seconds=10):
        """Enables or disables an installed extension and waits until the
        shell says it did."""
        self.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                  "EnableExtension" if enabled else "DisableExtension", GLib.Variant("(s)", (uuid,)), "(b)")
        want = 1.0 if enabled else 2.0
        wait_until(f"{uuid} to be {'enabled' if enabled else 'disabled'}", seconds,
                       lambda: (self.extension_info(uuid) or {}).get("state") == want, 0.05)

    def _overview_active(self):
        try:
            return self.call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", ("org.gnome.Shell", "OverviewActive")), "(v)")[0]
        except GLib.Error:
            return None

    def close_overview(self, seconds=30, steady=2.0):
        """The shell starts in the overview, and a slow start can open it
        again after a first close: closes it until it stays closed for
        `steady` seconds."""
        closed_since = [None]

        def closed():
            if self._overview_active():
                self.call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
                          GLib.Variant("(ssv)", ("org.gnome.Shell", "OverviewActive", GLib.Variant("b", False))))
                closed_since[0] = None
                return False
            closed_since[0] = closed_since[0] or time.monotonic()
            return time.monotonic() - closed_since[0] >= steady

        wait_until("the overview to close", seconds, closed, 0.2, self._shell_log)

    def overview_open(self):
        """Whether the shell shows its overview now."""
        return bool(self._overview_active())

    def screenshot(self, cursor=False, area=None):
        """The whole screen as the compositor shows it, or an area (x, y,
        width, height) of it, quicker to take (org.gnome.Shell.Screenshot,
        which answers only a caller owning an allowed name)."""
        bus = self.bus()
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", ("org.gnome.Screenshot", 4)), None, Gio.DBusCallFlags.NONE, 5000, None)
        path = os.path.join(self.dir, "shots", f"shot-{time.monotonic_ns()}.png")
        if area:
            method, args = "ScreenshotArea", GLib.Variant("(iiiibs)", (*area, False, path))
        else:
            method, args = "Screenshot", GLib.Variant("(bbs)", (cursor, False, path))
        ok, used = self.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                             method, args, "(bs)")
        if not ok:
            raise SessionError("the shell took no screenshot")
        try:
            return Image.from_png(used)
        finally:
            os.unlink(used)

    def input(self):
        return Input(self)

    def spawn(self, argv, x11=False, **options):
        """Runs a command as the session's user in the session; `x11` gives
        it the X display (Xvfb's, or Xwayland's with its authority)."""
        env = dict(self.env)
        if x11 or self.mode == "x11":
            if not self.x_display:
                raise SessionError("the session has no X display (start it with xwayland=True)")
            env["DISPLAY"] = self.x_display
            env["GDK_BACKEND"] = "x11"
            env.pop("WAYLAND_DISPLAY", None)
            auth = self._xwayland_auth()
            if auth:
                env["XAUTHORITY"] = auth
        else:
            env["GDK_BACKEND"] = "wayland"
        return self._spawn(argv, env=env, **options)

    def _xwayland_auth(self):
        runtime = self.env["XDG_RUNTIME_DIR"]
        files = [os.path.join(runtime, f) for f in os.listdir(runtime) if f.startswith(".mutter-Xwaylandauth.")]
        return max(files, key=os.path.getmtime) if files else None

    def open_window(self, title, colour, width, height, x11=False, tick_ms=0, extra=()):
        """Opens a test window and waits until it is mapped."""
        with open(os.path.join(self.dir, f"{title}.log"), "a") as log:
            process = self.spawn([sys.executable, os.path.join(HERE, "test_window.py"), title, colour, str(width),
                                  str(height), str(tick_ms), *extra], x11=x11, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=log, text=True, bufsize=1)
        return TestWindow(process, title)


# A session bus that also lets this process (root, when tests run as root)
# connect; the stand-in system bus uses the same configuration.
_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def require_gnome_shell():
    """Exits with the skip status when gnome-shell is not installed (in the
    other root, when WRENMOOR_GNOME_CHROOT names one)."""
    root = os.environ.get("WRENMOOR_GNOME_CHROOT")
    if root:
        if not os.path.exists(os.path.join(root, "usr/bin/gnome-shell")):
            print(f"{root} has no gnome-shell", file=sys.stderr)
            sys.exit(SKIP)
    elif not shutil.which("gnome-shell"):
        print("gnome-shell is not installed; scripts/setup installs it", file=sys.stderr)
        sys.exit(SKIP)
