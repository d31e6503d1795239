"""What the companion's protocol tests share: one shell for the tests of a
file, stages that are gone again when a test ends, and the colours and
windows the tests look for.

A test file runs as

    python3 TEST_FILE EXTENSION_DIR [unittest arguments]
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gnome_session  # noqa: E402
from gnome_session import GnomeSession, near, wait_until  # noqa: E402,F401
from stage_client import CallError, StageClient  # noqa: E402,F401

RED = (192, 0, 0)
BLUE = (0, 80, 192)
GREEN = (0, 200, 0)
MAGENTA = (255, 0, 255)
YELLOW = (255, 220, 0)

INVALID = "org.wrenmoor.Stage1.Error.InvalidArgs"
NO_STAGE = "org.wrenmoor.Stage1.Error.NoStage"
STAGE_EXISTS = "org.wrenmoor.Stage1.Error.StageExists"
NOT_ALLOWED = "org.wrenmoor.Stage1.Error.NotAllowed"
FAILED = "org.wrenmoor.Stage1.Error.Failed"
WRONG_TYPE = "org.freedesktop.DBus.Error.InvalidArgs"

EXTENSION = None
session = None


def main(**session_options):
    """Runs the file's tests against one shell started with these options."""
    global EXTENSION, session
    gnome_session.require_gnome_shell()
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} EXTENSION_DIR [unittest arguments]")
    EXTENSION = sys.argv.pop(1)
    with GnomeSession(extensions=[EXTENSION], **session_options) as shell:
        session = shell
        program = unittest.main(exit=False, verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)


class StageTest(unittest.TestCase):
    """A test of stages in the file's shell. `self.observer` is a client
    without a stage, to list windows and monitors."""

    def setUp(self):
        self.observer = self.client()
        if session.overview_open():
            self.fail("the shell's overview is open (it hides every window)")

    def client(self):
        client = StageClient(session.connect())
        self.addCleanup(self._close, client)
        return client

    def _close(self, client):
        """Closes a client and waits until its stage, if any, is gone."""
        panels = [w[0] for w in self.observer.windows() if w[2] == "Wrenmoor stage"] if client is not self.observer \
            else []
        mine = getattr(client, "panel", None)
        client.close()
        if mine in panels:
            wait_until("the closed client's panel to go", 5,
                       lambda: mine not in [w[0] for w in self.observer.windows()])

    def stage(self, connector="Meta-0", hidden=False, client=None):
        """A client owning a stage; its panel's number is `client.panel`."""
        client = client or self.client()
        client.panel = client.create(connector, hidden)
        return client

    def window_row(self, title, seconds=10):
        """The Windows row of the window with this title, once it is listed
        on screen and in the same place twice running (the shell places a
        new window after it first lists it)."""
        last = [None]

        def row():
            now = next((w for w in self.observer.windows() if w[2] == title and w[9]), None)
            settled = now if now is not None and now == last[0] else None
            last[0] = now
            return settled
        return wait_until(f"{title} in the window list", seconds, row, 0.1)

    def window(self, title, colour, width, height, **options):
        """Opens a test window, closed when the test ends; returns it with
        its Windows row."""
        window = session.open_window(title, colour, width, height, **options)
        self.addCleanup(self._close_window, window)
        return window, self.window_row(title)

    def _close_window(self, window):
        window.close()
        wait_until(f"{window.title} to leave the window list", 5,
                   lambda: all(w[2] != window.title for w in self.observer.windows()))

    def click(self, window, *points, tries=4):
        """Clicks at each point in one input session, and again while
        `window` logged no new click (a loaded shell can drop the first
        input of a session); returns once it has one more click."""
        for _ in range(tries):
            before = len(window.clicks())
            with session.input() as pointer:
                for x, y in points:
                    pointer.move_to(x, y).click()
            try:
                wait_until(f"a click in {window.title}", 2, lambda: len(window.clicks()) > before)
                return
            except gnome_session.SessionError:
                continue
        raise gnome_session.SessionError(f"no click reached {window.title} in {tries} tries")

    def screen_showing(self, what, predicate, seconds=5):
        """The compositor's first screenshot for which predicate(shot) holds.
        The shell shows a change at its next frame, so a screenshot taken
        at once may still show the one before."""
        shots = []

        def shot():
            shots.append(session.screenshot())
            return shots[-1] if predicate(shots[-1]) else None
        return wait_until(what, seconds, shot, 0.02)

    def assertCallFails(self, error, call, *args, **kwargs):
        with self.assertRaises(CallError) as caught:
            call(*args, **kwargs)
        self.assertEqual(caught.exception.name, error, caught.exception.message)
        return caught.exception


def orange_in_top_bar(image):
    """How many pixels of the top bar's right half wear the orange of the
    shell's screen-sharing indicator (and of the companion's sign)."""
    return sum(1 for y in range(4, 28, 2) for x in range(700, 1280, 2)
               if (lambda p: p[0] > 180 and 60 < p[1] < 170 and p[2] < 90)(image.pixel(x, y)))


def no_input_sign():
    """Waits until the shell's own sign of remote input is gone: it stays
    five seconds after a RemoteDesktop session began (status/remoteAccess.js)."""
    wait_until("the shell's remote-input sign to go", 10, lambda: orange_in_top_bar(session.screenshot()) == 0, 0.2)


def quiet(client, seconds=0.5, deadline=5):
    """Waits until no Frame came for `seconds` (what a window just opened
    or closed still repaints), and returns when the quiet began."""
    steady_clock_second()
    end = time.monotonic() + deadline
    while True:
        start = time.monotonic()
        client.pump(seconds)
        if client.count("Frame", since=start) == 0:
            return start
        if time.monotonic() > end:
            raise gnome_session.SessionError(f"Frames did not stop within {deadline} s")


def session_connector():
    """The connector of the session's first monitor (Meta-0 headless; the
    X server's output name on X11)."""
    return StageClient(session.bus()).monitors()[0][0]


def centre(row):
    """The middle of a Windows row's frame."""
    return row[4] + row[6] // 2, row[5] + row[7] // 2


def steady_clock_second():
    """Waits, if need be, until the top bar's clock will not change in the
    next few seconds (it repaints on the minute)."""
    while time.localtime().tm_sec >= 54:
        time.sleep(0.2)
