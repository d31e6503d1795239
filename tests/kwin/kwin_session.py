"""A private KWin 5.27 for the end-to-end tests, and what they do with it.

KWinSession starts, as an unprivileged user (WRENMOOR_TEST_USER, default
"wrenmoor-test", made when missing; this process's own user when it is not
root), in a private session bus and a private home and runtime folder:
  - "wayland": a headless kwin_wayland --virtual (a copy of the binary: the
    installed one carries a file capability that some containers refuse),
    with Xwayland for X11 windows when asked,
  - "x11": kwin_x11 with OpenGL compositing on a private Xvfb, software GL.
Before KWin starts, .desktop files in the private home authorise the built
program and the test tools for KWin's screenshots (ScreenShot2) and the
Wayland fake input, as an installed program is authorised: KWin runs with
all of its checks. Every process is started here and ended by its pid;
every wait has a deadline that fails loudly.

Stage runs the built program as that user with this process as its parent,
as a parent application does.
"""
import json
import os
import pwd
import queue
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import zlib

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))


class Fault(AssertionError):
    pass


class Skip(Exception):
    pass


def wait_until(check, seconds, what, every=0.05):
    """check()'s first true answer, or a Fault naming `what` after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        answer = check()
        if answer:
            return answer
        if time.monotonic() > deadline:
            raise Fault(f"{what}: not within {seconds} s")
        time.sleep(every)


# -- Images ------------------------------------------------------------------

class Image:
    """Pixels as rows of RGB(A) bytes, `channels` a pixel."""

    def __init__(self, width, height, channels, data):
        self.width, self.height, self.channels, self.data = width, height, channels, data

    def pixel(self, x, y):
        at = (y * self.width + x) * self.channels
        return tuple(self.data[at:at + 3])

    def count(self, colour, box=None, tolerance=40):
        """Pixels within `tolerance` (each channel) of `colour`, in `box` (x, y, w, h)."""
        x0, y0, w, h = box or (0, 0, self.width, self.height)
        x0, x1 = max(0, x0), min(self.width, x0 + w)
        y0, y1 = max(0, y0), min(self.height, y0 + h)
        if x1 <= x0 or y1 <= y0:
            return 0
        c = self.channels
        stride = self.width * c
        pixels = b"".join(self.data[y * stride + x0 * c:y * stride + x1 * c] for y in range(y0, y1))
        # A pixel by pixel loop takes seconds a screen: each channel's bytes
        # become 0xff where near, the three are shifted onto the pixel's first
        # byte and ANDed as one big number, and only first bytes are counted.
        near = None
        for i in range(3):
            table = bytes(255 if abs(v - colour[i]) <= tolerance else 0 for v in range(256))
            bits = int.from_bytes(pixels.translate(table), "little") >> (8 * i)
            near = bits if near is None else near & bits
        firsts = int.from_bytes((b"\xff" + bytes(c - 1)) * (len(pixels) // c), "little")
        return (near & firsts).bit_count() // 8


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, width, height, depth, pixels = data.split(maxsplit=4)
    if magic != b"P6" or depth != b"255":
        raise Fault(f"{path} is not a binary PPM")
    return Image(int(width), int(height), 3, pixels)


def read_png(path):
    """An 8-bit RGB or RGBA PNG, not interlaced, as the program writes them."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Fault(f"{path} is not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + size]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + size
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise Fault(f"{path}: a PNG of a kind this does not read")
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    out = bytearray(stride * height)
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        # The program writes its rows unfiltered: nothing to undo, and a loop
        # over every byte would take a second a shot.
        if kind == 0:
            out[y * stride:(y + 1) * stride] = line
            previous = line
            continue
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        out[y * stride:(y + 1) * stride] = line
        previous = line
    return Image(width, height, channels, bytes(out))


# -- The session --------------------------------------------------------------

def children(pid):
    """The processes whose parent is `pid`, each as (pid, argv)."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            if parent != pid:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                found.append((int(entry), f.read().decode(errors="replace").split("\0")))
        except (OSError, ValueError, IndexError):
            continue
    return found


def test_user():
    """The user KWin and the program run as: None for this process's own."""
    if os.geteuid() != 0:
        return None
    name = os.environ.get("WRENMOOR_TEST_USER", "wrenmoor-test")
    try:
        return pwd.getpwnam(name)
    except KeyError:
        # Tests run side by side may make it at once: one of them succeeds.
        subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name], capture_output=True)
        return pwd.getpwnam(name)


def desktop_file(name, program, lines):
    return "\n".join(["[Desktop Entry]", "Type=Application", f"Name={name}", f"Exec={program}", "NoDisplay=true",
                      *lines, ""])


class KWinSession:
    """A private KWin ("wayland" or "x11") and the processes started in it."""

    def __init__(self, mode, tools, outputs=1, size=(1280, 800), xwayland=False):
        for needed in ("kwin_wayland" if mode == "wayland" else "kwin_x11", "dbus-daemon", "gdbus",
                       *(["Xvfb", "xdotool", "xdpyinfo"] if mode == "x11" else []),
                       *(["Xwayland", "xdpyinfo"] if xwayland else [])):
            if not shutil.which(needed):
                raise Skip(f"{needed} is not installed (scripts/setup installs it)")
        self.mode = mode
        self.tools = tools  # program, shot, click: the built programs' paths
        self.size = size
        self.user = test_user()
        self.processes = []
        self.scratch = tempfile.mkdtemp(prefix=f"wrenmoor-kwin-{mode}-")
        os.chmod(self.scratch, 0o755)
        self.home = self._own_folder("home")
        self.run_dir = self._own_folder("run")
        self.logs = os.path.join(self.scratch, "logs")
        os.mkdir(self.logs)
        os.chmod(self.logs, 0o777)
        self.display = None
        # Xwayland's display, in a Wayland session that has one.
        self.x_display = None
        self.bus = None
        self.bus_daemon = None
        try:
            self._authorise()
            self._start_bus()
            if mode == "wayland":
                self._start_wayland(outputs, xwayland)
            else:
                self._start_x11()
        except BaseException:
            self.stop()
            raise

    # Folders and files the user owns.
    def _own_folder(self, name):
        path = os.path.join(self.scratch, name)
        os.mkdir(path, 0o700)
        if self.user:
            os.chown(path, self.user.pw_uid, self.user.pw_gid)
        return path

    def write(self, path, text, mode=0o644):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, mode)
        if self.user:
            os.chown(path, self.user.pw_uid, self.user.pw_gid)

    def env(self, extra=None):
        env = {"HOME": self.home, "USER": self.user.pw_name if self.user else os.environ.get("USER", "root"),
               "PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": self.run_dir, "XDG_CURRENT_DESKTOP": "KDE",
               "KDE_FULL_SESSION": "true", "LIBGL_ALWAYS_SOFTWARE": "1", "LANG": "C.UTF-8"}
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        if self.mode == "wayland":
            env["XDG_SESSION_TYPE"] = "wayland"
            if self.display:
                env["WAYLAND_DISPLAY"] = self.display
            # As in a Plasma session: X11 programs find Xwayland.
            if self.x_display:
                env["DISPLAY"] = self.x_display
        else:
            env["XDG_SESSION_TYPE"] = "x11"
            if self.display:
                env["DISPLAY"] = self.display
        env.update(extra or {})
        return env

    def as_user(self, extra_env=None):
        """Popen's arguments that run a command as the user, in the session."""
        options = {"env": self.env(extra_env), "cwd": self.home}
        if self.user:
            options.update(user=self.user.pw_uid, group=self.user.pw_gid, extra_groups=[])
        return options

    def spawn(self, argv, name, extra_env=None, **options):
        log = open(os.path.join(self.logs, f"{name}.log"), "w", encoding="utf-8")
        process = subprocess.Popen(argv, stdout=options.pop("stdout", log), stderr=log, **self.as_user(extra_env),
                                   **options)
        self.processes.append(process)
        return process

    def run(self, argv, timeout=20, check=True, extra_env=None):
        done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **self.as_user(extra_env))
        if check and done.returncode != 0:
            raise Fault(f"{' '.join(argv)} ended with {done.returncode}: {done.stdout}{done.stderr}")
        return done

    def log(self, name):
        try:
            with open(os.path.join(self.logs, f"{name}.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # Start-up.
    def _authorise(self):
        applications = os.path.join(self.home, ".local", "share", "applications")
        os.makedirs(applications)
        for path in (os.path.join(self.home, ".local"), os.path.join(self.home, ".local", "share"), applications):
            if self.user:
                os.chown(path, self.user.pw_uid, self.user.pw_gid)
        screenshots = "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2"
        self.write(os.path.join(applications, "wrenmoor-stage.desktop"),
                   desktop_file("wrenmoor-stage", self.tools["program"], [screenshots]))
        self.write(os.path.join(applications, "wrenmoor-kwin-shot.desktop"),
                   desktop_file("wrenmoor-kwin-shot", self.tools["shot"], [screenshots]))
        self.write(os.path.join(applications, "wrenmoor-kwin-click.desktop"),
                   desktop_file("wrenmoor-kwin-click", self.tools["click"],
                                ["X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input"]))
        # KWin finds the files through KDE's service cache (KF5's or KF6's).
        self.run([shutil.which("kbuildsycoca6") or "kbuildsycoca5", "--noincremental"], timeout=60)

    def _start_bus(self):
        address = f"unix:path={self.run_dir}/bus"
        self.bus_daemon = self.spawn(["dbus-daemon", "--session", "--nofork", f"--address={address}"], "dbus")
        wait_until(lambda: os.path.exists(os.path.join(self.run_dir, "bus")), 10, "the session bus")
        self.bus = address

    def scripting(self):
        """KWin takes scripts: its Scripting object is there (a while after its name)."""
        done = self.run(["gdbus", "call", "-e", "-d", "org.kde.KWin", "-o", "/Scripting", "-m",
                         "org.kde.kwin.Scripting.isScriptLoaded", "none"], check=False)
        return done.returncode == 0

    def owns(self, name):
        done = self.run(["gdbus", "call", "-e", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
                         "org.freedesktop.DBus.NameHasOwner", name], check=False)
        return done.returncode == 0 and "true" in done.stdout

    def _start_wayland(self, outputs, xwayland):
        kwin = os.path.join(self.scratch, "bin", "kwin_wayland")
        os.mkdir(os.path.dirname(kwin))
        # A copy drops the file capability; it keeps its name, which KWin's own
        # Qt platform plugin insists on.
        shutil.copy("/usr/bin/kwin_wayland", kwin)
        width, height = self.size
        self.kwin = self.spawn([kwin, "--virtual", "--width", str(width), "--height", str(height), "--output-count",
                                str(outputs), "--socket", "wrenmoor-kwin", "--no-lockscreen", "--no-global-shortcuts",
                                "--no-kactivities", *(["--xwayland"] if xwayland else [])], "kwin")
        wait_until(lambda: self.kwin.poll() is not None or (
            os.path.exists(os.path.join(self.run_dir, "wrenmoor-kwin")) and self.scripting()), 20,
                   "kwin_wayland taking scripts")
        if self.kwin.poll() is not None:
            raise Skip("kwin_wayland did not start:\n" + self.log("kwin")[-2000:])
        self.display = "wrenmoor-kwin"
        if xwayland:
            # KWin picks the first free display: its Xwayland's command line names it.
            self.x_display = wait_until(self._xwayland_display, 20, "Xwayland started by KWin")
            wait_until(lambda: self.run(["xdpyinfo"], check=False).returncode == 0, 20, "Xwayland answering")

    def _xwayland_display(self):
        for _, argv in children(self.kwin.pid):
            if os.path.basename(argv[0]) == "Xwayland":
                return next((a for a in argv[1:] if a.startswith(":")), None)
        return None

    def _start_x11(self):
        number = next(n for n in range(140, 200) if not os.path.exists(f"/tmp/.X{n}-lock"))
        width, height = self.size
        self.xvfb = self.spawn(["Xvfb", f":{number}", "-screen", "0", f"{width}x{height}x24", "+extension", "GLX",
                                "-nolisten", "tcp"], "xvfb")
        self.display = f":{number}"
        wait_until(lambda: self.run(["xdpyinfo"], check=False).returncode == 0, 20, "Xvfb")
        self.kwin = self.spawn(["kwin_x11", "--replace"], "kwin", {"KWIN_COMPOSE": "O2"})

        def composited():
            done = self.run(["gdbus", "call", "-e", "-d", "org.kde.KWin", "-o", "/Compositor", "-m",
                             "org.freedesktop.DBus.Properties.Get", "org.kde.kwin.Compositing", "active"], check=False)
            return self.kwin.poll() is not None or (done.returncode == 0 and "true" in done.stdout and self.scripting())

        wait_until(composited, 30, "kwin_x11 compositing")
        if self.kwin.poll() is not None:
            raise Skip("kwin_x11 did not start:\n" + self.log("kwin")[-2000:])

    def stop(self):
        for process in reversed(self.processes):
            if process is self.bus_daemon:
                self._end_activated()
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes.clear()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def _end_activated(self):
        """Ends what the bus started for a call to a name nobody owned (kwin_x11
        calls KSplash's, whose service file starts a program that waits for
        it): it would outlive the bus. Each runs under a babysitter of the
        bus's own, ended with it."""
        started, parents = [], [self.bus_daemon.pid]
        while parents:
            below = [pid for parent in parents for pid, _ in children(parent)]
            started += below
            parents = below
        # The programs alone: each babysitter ends once its program has.
        for pid in started:
            if not children(pid):
                kill_pid(pid, signal.SIGTERM)

        def ended(pid):
            try:
                with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
                    return f.read().rsplit(")", 1)[1].split()[0] == "Z"
            except OSError:
                return True

        try:
            wait_until(lambda: all(ended(pid) for pid in started), 5, "the programs the bus started ending")
        except Fault:
            for pid in started:
                kill_pid(pid)

    # What the tests do in the session.
    def kwin_script(self, code):
        """Runs a plain KWin script once (to place or move test windows)."""
        path = os.path.join(self.scratch, f"do-{time.monotonic_ns()}.js")
        self.write(path, code)
        name = os.path.basename(path)
        scripting = ["gdbus", "call", "-e", "-d", "org.kde.KWin", "-o", "/Scripting", "-m"]
        self.run(scripting + ["org.kde.kwin.Scripting.loadScript", path, name])
        self.run(scripting + ["org.kde.kwin.Scripting.start"])
        self.run(scripting + ["org.kde.kwin.Scripting.unloadScript", name])

    def place(self, title, x, y, width=None, height=None):
        """Moves the window whose title begins with `title` (its frame, title bar included)."""
        size = "" if width is None else f"g.width = {width}; g.height = {height};"
        self.kwin_script(f"""
            var all = workspace.windowList ? workspace.windowList() : workspace.clientList();
            for (var i = 0; i < all.length; i++) {{
                if (all[i].caption.indexOf({json.dumps(title)}) !== 0) continue;
                var f = all[i].frameGeometry;
                var g = {{x: {x}, y: {y}, width: f.width, height: f.height}};
                {size}
                all[i].frameGeometry = g;
            }}""")

    def window(self, title, colour, width, height, *flags, x11=None):
        """A test window; its presses go to a log that `presses` reads. An X11
        one (x11=True) in a Wayland session is Xwayland's."""
        log = os.path.join(self.logs, f"presses-{title}.log")
        self.write(log, "", 0o666)
        # No accessibility bus or GVFS daemons: the bus would start them, and
        # they would outlive the session's processes, which alone are ended.
        x11 = self.mode == "x11" if x11 is None else x11
        backend = {"GDK_BACKEND": "x11" if x11 else "wayland", "NO_AT_BRIDGE": "1",
                   "GIO_USE_VFS": "local", "GSETTINGS_BACKEND": "memory"}
        self.spawn(["/usr/bin/python3", os.path.join(HERE, "test_window.py"), title, colour, str(width), str(height),
                    log, *flags], f"window-{title}", backend)
        wait_until(lambda: any(w["title"].startswith(title) for w in self.listed("--windows")), 15,
                   f"the window {title} listed")
        return log

    def presses(self, title):
        with open(os.path.join(self.logs, f"presses-{title}.log"), encoding="utf-8") as f:
            return [line.split() for line in f if line.strip()]

    def listed(self, query):
        done = self.run([self.tools["program"], query], check=False)
        if done.returncode != 0:
            raise Fault(f"{query} ended with {done.returncode}: {done.stderr}")
        return [json.loads(line) for line in done.stdout.splitlines()]

    def screenshot(self, output=None):
        """KWin's own screenshot of an output (the first by default)."""
        path = os.path.join(self.logs, f"shot-{time.monotonic_ns()}.ppm")
        name = output or self.listed("--displays")[0]["name"]
        self.run([self.tools["shot"], path, "screen", name])
        image = read_ppm(path)
        os.unlink(path)
        return image

    def click(self, x, y):
        if self.mode == "wayland":
            self.run([self.tools["click"], str(x), str(y)])
        else:
            self.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])


class Stage:
    """The built program staging a display, this process its parent."""

    def __init__(self, session, display, *flags, program=None):
        self.session = session
        self.events = []
        argv = [program or session.tools["program"], str(display), str(os.getpid()), *flags]
        self.stderr = open(os.path.join(session.logs, f"stage-{time.monotonic_ns()}.log"), "w+", encoding="utf-8")
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr,
                                        text=True, **session.as_user())
        session.processes.append(self.process)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def send(self, command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()

    def expect(self, kind, seconds=10):
        """The next event of `kind`; a Fault on "failed", the end, or the deadline."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise Fault(f'no "{kind}" within {seconds} s; events {self.events}; stderr: {self.diagnostics()}')
            if line is None:
                raise Fault(f'the program ended before "{kind}"; events {self.events}; stderr: {self.diagnostics()}')
            event = json.loads(line)
            self.events.append(event)
            record = os.environ.get("WRENMOOR_EVENT_LOG")
            if record:
                with open(record, "a", encoding="utf-8") as log:
                    log.write(line if line.endswith("\n") else line + "\n")
            if event["e"] == kind:
                return event
            if event["e"] == "failed":
                raise Fault(f'"failed" where "{kind}" was awaited: {event}; stderr: {self.diagnostics()}')

    def shot(self, what, seconds=10):
        path = os.path.join(self.session.logs, f"{what}-{time.monotonic_ns()}.png")
        self.send({"t": "shot", "what": what, "path": path})
        answer = self.expect("shot", seconds)
        if not answer["ok"]:
            raise Fault(f'the "{what}" shot failed: {answer}; stderr: {self.diagnostics()}')
        image = read_png(path)
        os.unlink(path)
        return answer, image

    def diagnostics(self):
        self.stderr.seek(0)
        return self.stderr.read()[-3000:]

    def wait(self, seconds=10):
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Fault(f"the program did not end within {seconds} s")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def run_checks(session_factory, checks):
    """Runs each check with the session, reporting each, and gives the test's
    status: 0, 1 when any failed, SKIP when KWin cannot run here."""
    try:
        session = session_factory()
    except Skip as why:
        print(f"skipped: {why}")
        return SKIP
    failed = []
    try:
        for number, check in enumerate(checks):
            began = time.monotonic()
            try:
                check(session)
                print(f"ok   {check.__name__} ({time.monotonic() - began:.1f} s)", flush=True)
            except Fault as fault:
                failed.append(check.__name__)
                print(f"FAIL {check.__name__}: {fault}", flush=True)
                # The first check sets the desktop up: nothing can follow it.
                if number == 0:
                    break
    finally:
        kwin_log = session.log("kwin")
        session.stop()
    if failed:
        print("KWin's output, its end:\n" + kwin_log[-4000:])
    return 1 if failed else 0


def kill_pid(pid, sig=signal.SIGKILL):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass
