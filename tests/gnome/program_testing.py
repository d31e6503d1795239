"""What the program's end-to-end tests in GNOME Shell share: one shell for the
tests of a file, with the built extension enabled; the built program run in
the shell's session as a child of this process (its parent pid this
process's), spoken to in JSON lines; and looks at real pixels: the
compositor's own screenshots and the PNGs the program writes.

A test file runs as

    python3 TEST_FILE PROGRAM EXTENSION_DIR [unittest arguments]

Every event the program writes is also appended to the file
WRENMOOR_EVENT_LOG names, when set, to be checked against the protocol's
schema once every test has run.
"""
import contextlib
import json
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

from PIL import Image as Pil
from PIL import ImageChops, ImageStat

HERE = os.path.dirname(os.path.abspath(__file__))

sys.path.insert(0, HERE)
import gnome_session  # noqa: E402
from gnome_session import GnomeSession, Image, SessionError, wait_until  # noqa: E402,F401
from stage_client import CallError, StageClient  # noqa: E402

UUID = "wrenmoor-stage@wrenmoor.org"
# A shell rendering in software holds its animations back, and the program
# then leaves without its own; this extension of the tests lets it animate.
ANIMATIONS = "wrenmoor-test-animations@wrenmoor.org"
PANEL_TITLE = "Wrenmoor stage"

RED = (192, 0, 0)
BLUE = (0, 80, 192)
GREEN = (0, 200, 0)
YELLOW = (255, 220, 0)
ORANGE = (255, 128, 0)

# The staged monitor, in every file: Meta-0 (or the X screen) at the top left.
MONITOR = (0, 0, 1280, 800)

PROGRAM = None
EXTENSION = None
session = None


def main(**session_options):
    """Runs the file's tests against one shell started with these options."""
    global PROGRAM, EXTENSION, session
    gnome_session.require_gnome_shell()
    if len(sys.argv) < 3:
        sys.exit(f"usage: {sys.argv[0]} PROGRAM EXTENSION_DIR [unittest arguments]")
    PROGRAM, EXTENSION = os.path.abspath(sys.argv.pop(1)), sys.argv.pop(1)
    with open(os.path.join(EXTENSION, "metadata.json")) as f:
        form = "legacy" if "43" in json.load(f)["shell-version"] else "modules"
    animations = os.path.join(HERE, "animations", form)
    with GnomeSession(extensions=[EXTENSION, animations], **session_options) as shell:
        session = shell
        shell.set_extension_enabled(ANIMATIONS, False)
        program = unittest.main(exit=False, verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)


# ---- pixels ---------------------------------------------------------------------


def pil(image, region=None):
    """An Image (or a region (x, y, width, height) of it) as PIL's RGB image."""
    picture = Pil.frombuffer("RGBA", (image.width, image.height), image.data, "raw", "RGBA", image.stride, 1)
    if region:
        x, y, width, height = region
        picture = picture.crop((x, y, x + width, y + height))
    return picture.convert("RGB")


def _near_mask(image, colour, region, tolerance):
    masks = [channel.point(lambda v, want=want: 255 if abs(v - want) <= tolerance else 0)
             for channel, want in zip(pil(image, region).split(), colour)]
    return ImageChops.multiply(ImageChops.multiply(masks[0], masks[1]), masks[2])


def count_near(image, colour, region=None, tolerance=30):
    """How many pixels (of a region) are within `tolerance` of `colour` in each channel."""
    return _near_mask(image, colour, region, tolerance).histogram()[255]


def colour_box(image, colour, region=None, tolerance=30):
    """The bounding box (x, y, width, height) of the pixels near `colour`,
    and how many there are; (None, 0) when there are none."""
    mask = _near_mask(image, colour, region, tolerance)
    box = mask.getbbox()
    if box is None:
        return None, 0
    x0, y0 = (region[0], region[1]) if region else (0, 0)
    return (x0 + box[0], y0 + box[1], box[2] - box[0], box[3] - box[1]), mask.histogram()[255]


def lit_box(image, region=None, threshold=24):
    """The bounding box (x, y, width, height) of the pixels with a channel
    above `threshold`: where the desktop or a stage's picture shows, not a
    stage's dimming. None when nothing is lit."""
    r, g, b = pil(image, region).split()
    brightest = ImageChops.lighter(ImageChops.lighter(r, g), b)
    box = brightest.point(lambda v: 255 if v > threshold else 0).getbbox()
    if box is None:
        return None
    x0, y0 = (region[0], region[1]) if region else (0, 0)
    return (x0 + box[0], y0 + box[1], box[2] - box[0], box[3] - box[1])


def difference(image, other, region=None, other_region=None):
    """The mean absolute difference (0 to 255, the largest of the three
    channels') between a region of `image` and a region of `other` scaled to
    its size."""
    mine, theirs = pil(image, region), pil(other, other_region)
    if theirs.size != mine.size:
        theirs = theirs.resize(mine.size, Pil.BILINEAR)
    return max(ImageStat.Stat(ImageChops.difference(mine, theirs)).mean)


def brightest(image, region):
    """The largest channel value in a region."""
    return max(high for _, high in ImageStat.Stat(pil(image, region)).extrema)


def within(box, want, slack):
    """Whether a box (x, y, width, height) lies within `slack` of another in each edge."""
    if box is None:
        return False
    edges = lambda b: (b[0], b[1], b[0] + b[2], b[1] + b[3])  # noqa: E731
    return all(abs(a - b) <= slack for a, b in zip(edges(box), edges(want)))


# ---- the program ----------------------------------------------------------------


class Program:
    """The built program in the session, started as this process's child
    (or by `launcher`, a command put before the program's) with `parent`
    (this process's pid unless told) as its parent pid. Its events are read
    on a thread of their own; `next()` and `expect()` hand them out in
    order."""

    def __init__(self, display, *flags, parent=None, launcher=()):
        argv = [*launcher, PROGRAM, str(display), str(parent or os.getpid()), *flags]
        self.process = session.spawn(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.started = time.monotonic()
        self.panel = None  # its panel's number, once "ready" told it
        self.events = []
        self.stray = []
        self.stderr = []
        self._taken = 0
        self._ended = False
        self._stderr_ended = False
        self._cond = threading.Condition()
        threading.Thread(target=self._read_events, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()

    def _read_events(self):
        for line in self.process.stdout:
            record(line)
            try:
                event = json.loads(line)
            except ValueError:
                event = None
            with self._cond:
                if isinstance(event, dict):
                    self.events.append((time.monotonic(), event))
                    if event.get("e") == "ready":
                        self.panel = event.get("wid")
                else:
                    self.stray.append(line)
                self._cond.notify_all()
        with self._cond:
            self._ended = True
            self._cond.notify_all()

    def _read_stderr(self):
        for line in self.process.stderr:
            with self._cond:
                self.stderr.append(line.rstrip("\n"))
        with self._cond:
            self._stderr_ended = True
            self._cond.notify_all()

    def send(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()

    def next(self, seconds=10):
        """The next event not yet handed out, or None once the program's
        output ended; raises SessionError after `seconds`."""
        end = time.monotonic() + seconds
        with self._cond:
            while True:
                if self.stray:
                    raise SessionError(f"the program wrote a line that is not a JSON object: {self.stray[0]!r}")
                if self._taken < len(self.events):
                    self._taken += 1
                    return self.events[self._taken - 1][1]
                if self._ended:
                    return None
                left = end - time.monotonic()
                if left <= 0:
                    raise SessionError(f"no event from the program within {seconds} s; stderr: {self.stderr}")
                self._cond.wait(left)

    def expect(self, kind, seconds=10):
        event = self.next(seconds)
        if event is None or event.get("e") != kind:
            raise SessionError(f'expected "{kind}", got {event or "the end of the output"}; stderr: {self.stderr}')
        return event

    def arrival(self, event):
        """When an event handed out arrived (time.monotonic())."""
        return next(when for when, e in self.events if e is event)

    def wait(self, seconds=10):
        """The exit status, once the program ended and its stdout and stderr were read."""
        status = self.process.wait(timeout=seconds)
        with self._cond:
            self._cond.wait_for(lambda: self._ended and self._stderr_ended, timeout=5)
        return status

    def kill(self):
        if self.process.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=10)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            with contextlib.suppress(OSError, ValueError):
                stream.close()


def record(line):
    """Appends an event line to WRENMOOR_EVENT_LOG, in one write, as the
    C++ tests do, so that lines of tests running side by side never mix."""
    path = os.environ.get("WRENMOOR_EVENT_LOG")
    if not path:
        return
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    try:
        os.write(fd, (line.rstrip("\n") + "\n").encode())
    finally:
        os.close(fd)


def run_listing(flag, env=None):
    """`wrenmoor-stage --displays` or `--windows` in the session: (status,
    the lines as JSON, stderr)."""
    options = {"env": env} if env else {}
    process = session.spawn([PROGRAM, flag], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **options)
    out, err = process.communicate(timeout=30)
    return process.returncode, [json.loads(line) for line in out.splitlines()], err


def listing(flag):
    status, lines, err = run_listing(flag)
    if status != 0 or err:
        raise SessionError(f"{flag}: status {status}, stderr {err!r}")
    return lines


# ---- tests --------------------------------------------------------------------


class ProgramTest(unittest.TestCase):
    """A test of the program in the file's shell. `self.observer` is a bus
    client of the extension with no stage, to see the panels listed."""

    def setUp(self):
        self.observer = StageClient(session.connect())
        self.addCleanup(self.observer.close)
        if session.overview_open():
            self.fail("the shell's overview is open (it hides every window)")
        self.shots = os.path.join(session.dir, f"program-shots-{time.monotonic_ns()}")
        os.makedirs(self.shots)
        if os.geteuid() == 0:
            os.chown(self.shots, session.uid, session.gid)

    def display(self, index=0):
        return listing("--displays")[index]

    def program(self, display=None, *flags, parent=None):
        """The program staging `display` (the first's id by default), ended
        by SIGKILL when the test ends should it still run; its panel must
        have left the shell's window list by then."""
        if display is None:
            display = self.display()["id"]
        program = Program(display, *flags, parent=parent)
        self.addCleanup(self._end, program)
        return program

    def _end(self, program):
        program.kill()
        wait_until("the program's panel to go", 5, lambda: program.panel not in self.panels())

    def animating(self):
        """Lets the shell animate until the test ends."""
        session.set_extension_enabled(ANIMATIONS, True)
        self.addCleanup(session.set_extension_enabled, ANIMATIONS, False)

    def panels(self):
        """The numbers of the panels the shell lists (none without the extension)."""
        try:
            windows = self.observer.windows()
        except CallError as e:
            if e.name != "org.freedesktop.DBus.Error.UnknownMethod":
                raise
            return []
        return [w[0] for w in windows if w[2] == PANEL_TITLE]

    def stage(self, program, pic, exclude=None):
        """Sends the first "stage" and returns "playing"."""
        command = {"t": "stage", "pic": dict(zip(("x", "y", "width", "height"), pic))}
        if exclude is not None:
            command["exclude"] = exclude
        program.send(**command)
        return program.expect("playing")

    def shot(self, program, what):
        """Asks for a shot and returns its answer with the PNG decoded (None
        when none was written)."""
        path = os.path.join(self.shots, f"{what}-{time.monotonic_ns()}.png")
        program.send(t="shot", what=what, path=path)
        answer = program.expect("shot", 20)
        self.assertEqual(answer["path"], path)
        if not answer["ok"]:
            self.assertFalse(os.path.exists(path), "a PNG where the answer says none was written")
            return answer, None
        image = Image.from_png(path)
        os.unlink(path)
        return answer, image

    def window_listed(self, title, seconds=10):
        """The program's --windows line of a window, once it is listed in
        the same place twice running (the shell places a new window after it
        first lists it)."""
        last = [None]

        def settled():
            now = next((w for w in listing("--windows") if w["title"] == title), None)
            same = now if now is not None and now == last[0] else None
            last[0] = now
            return same
        return wait_until(f"{title} in the program's window list", seconds, settled, 0.1)

    def window(self, title, colour, width, height, **options):
        """A test window, closed when the test ends, and its listing."""
        window = session.open_window(title, colour, width, height, **options)
        self.addCleanup(self._close_window, window)
        return window, self.window_listed(title)

    def _close_window(self, window):
        window.close()
        wait_until(f"{window.title} to leave the window list", 5,
                   lambda: all(w[2] != window.title for w in self.observer.windows()))

    def screen_showing(self, what, predicate, seconds=5, area=MONITOR):
        """The compositor's first screenshot (of `area`) for which
        predicate(shot) holds: the shell shows a change at its next frame."""
        def shot():
            image = session.screenshot(area=area)
            return image if predicate(image) else None
        return wait_until(what, seconds, shot, 0.02)

    def click(self, window, point, tries=4):
        """Clicks at a point, again while `window` logged no new click (a
        loaded shell can drop the first input of a session)."""
        for _ in range(tries):
            before = len(window.clicks())
            with session.input() as pointer:
                pointer.move_to(*point).click()
            try:
                wait_until(f"a click in {window.title}", 2, lambda: len(window.clicks()) > before)
                return
            except SessionError:
                continue
        raise SessionError(f"no click reached {window.title} in {tries} tries")


def hex_colour(colour):
    return "#" + "".join(f"{c:02x}" for c in colour)


def rgba(colour):
    return f"rgba({colour[0]}, {colour[1]}, {colour[2]}, 1)"


def scaled(region, pic, monitor=MONITOR):
    """Where a region of the monitor shows in a picture at `pic`."""
    sx, sy = pic[2] / monitor[2], pic[3] / monitor[3]
    x, y, width, height = region
    return (round(pic[0] + (x - monitor[0]) * sx), round(pic[1] + (y - monitor[1]) * sy), round(width * sx),
            round(height * sy))


def around(rect, margin=3, monitor=MONITOR):
    """The bands of the monitor around a rectangle, `margin` away from it
    (the picture's edge is blended), those that are not empty."""
    x, y, width, height = rect[0] - margin, rect[1] - margin, rect[2] + 2 * margin, rect[3] + 2 * margin
    mx, my, mw, mh = monitor
    x0, y0, x1, y1 = max(x, mx), max(y, my), min(x + width, mx + mw), min(y + height, my + mh)
    bands = [(mx, my, mw, y0 - my), (mx, y1, mw, my + mh - y1), (mx, y0, x0 - mx, y1 - y0),
             (x1, y0, mx + mw - x1, y1 - y0)]
    return [b for b in bands if b[2] > 0 and b[3] > 0]


def dark_around(image, rect, most=4):
    """Whether the monitor is dimmed to near-black everywhere around a rectangle."""
    return all(brightest(image, band) <= most for band in around(rect))


def inner(listed):
    """A part of a test window's frame that shows its colour alone: below
    its title bar and its ticking square, clear of its edges."""
    x, y, width, height = region_of(listed)
    return x + width * 2 // 10, y + height * 5 // 10, width * 6 // 10, height * 4 // 10


def square(listed, content_height):
    """The middle of a test window's ticking square: 64 by 64 at the top
    left of its content, which fills the frame's bottom."""
    return listed["x"] + 32, listed["y"] + listed["height"] - content_height + 32


def middle(listed):
    """The middle of a --windows line's frame."""
    return listed["x"] + listed["width"] // 2, listed["y"] + listed["height"] // 2


def region_of(listed):
    return listed["x"], listed["y"], listed["width"], listed["height"]
