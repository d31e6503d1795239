#!/usr/bin/python3
"""How the built program's stage ends in GNOME Shell 43 on Wayland, through
the built extension: the program killed with SIGKILL while it plays leaves no
panel on screen within a second (the product's promise, checked ten times;
the median is printed), its parent's death ends it and its panel, and the
staged monitor turned off ends the stage with "failed" "display-changed".
Two monitors: Meta-0 1280x800, Meta-1 1024x768 to its right.

    program_lifetime_test.py PROGRAM EXTENSION_DIR
"""
import contextlib
import ctypes
import os
import signal
import statistics
import subprocess
import sys
import time

from gi.repository import GLib

import program_testing as t
from program_testing import MONITOR, RED

PIC = (320, 200, 640, 400)
# Below the picture, where the panel dims the desktop: quick to shoot.
DIMMED = (0, 640, 1280, 160)
PR_SET_CHILD_SUBREAPER = 36

# A parent that starts the program as its own child (its pid in place of
# "{parent}") with this process's stdin, stdout and stderr, and waits.
PARENT = ("import os, signal, subprocess, sys\n"
          "subprocess.Popen([a.replace('{parent}', str(os.getpid())) for a in sys.argv[1:]])\n"
          "signal.pause()\n")


def panel_shows(image):
    return t.brightest(image, (0, 0, image.width, image.height)) <= 4


class Lifetime(t.ProgramTest):
    def playing(self, program):
        program.expect("ready")
        self.stage(program, PIC)
        self.screen_showing("the panel", panel_shows, area=DIMMED)

    def test_a_killed_program_leaves_no_panel_within_a_second(self):
        self.window("Below", t.hex_colour(RED), 400, 300)
        listed, shown = [], []
        for _ in range(10):
            program = self.program()
            self.playing(program)
            panel = self.panels()
            self.assertEqual(len(panel), 1)
            killed = time.monotonic()
            program.process.send_signal(signal.SIGKILL)
            # The window list is asked in a few ms, a small screenshot in a
            # few more: each is polled as fast as it answers.
            t.wait_until("the panel to leave the window list", 1, lambda: not self.panels(), 0)
            listed.append(time.monotonic() - killed)
            self.screen_showing("no panel after SIGKILL", lambda image: not panel_shows(image), 1, DIMMED)
            shown.append(time.monotonic() - killed)
            self.assertEqual(program.wait(), -signal.SIGKILL)
        print(f"SIGKILL to no panel, median of 10: {statistics.median(listed) * 1000:.0f} ms in the window list "
              f"(max {max(listed) * 1000:.0f}), {statistics.median(shown) * 1000:.0f} ms on screen "
              f"(max {max(shown) * 1000:.0f})")

    def test_the_parent_ending_ends_the_program_and_its_panel(self):
        # Made this process's child once its parent is gone, the program's
        # exit status can be read here.
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)
        self.addCleanup(libc.prctl, PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        display = self.display()["id"]
        parent = t.Program(display, parent="{parent}", launcher=[sys.executable, "-c", PARENT])
        self.addCleanup(parent.kill)
        pid = t.wait_until("the program under its parent", 5, lambda: children_of(parent.process.pid))[0]
        self.addCleanup(lambda: with_suppressed(os.kill, pid, signal.SIGKILL))
        self.playing(parent)
        parent.process.send_signal(signal.SIGKILL)
        parent.process.wait()
        ended = time.monotonic()
        # It looks at its parent once a second.
        self.assertIsNone(parent.next(5), "an event after the parent died")
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        self.screen_showing("no panel once the parent died", lambda image: not panel_shows(image), 1, DIMMED)
        print(f"parent killed to no panel: {(time.monotonic() - ended) * 1000:.0f} ms")
        self.assertEqual(self.panels(), [])

    def test_the_staged_monitor_turned_off_ends_the_stage(self):
        displays = t.listing("--displays")
        self.assertEqual([d["name"] for d in displays], ["Meta-0", "Meta-1"])
        program = self.program(displays[1]["id"])
        program.expect("ready")
        self.stage(program, (100, 100, 512, 384))
        t.wait_until("the panel on Meta-1", 5, lambda: any(
            w["wid"] in self.panels() and w["x"] == 1280 for w in t.listing("--windows")))

        config = ("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig")
        serial, monitors, _, _ = t.session.call(*config, "GetCurrentState")
        mode = {m[0][0]: next(mode[0] for mode in m[1] if mode[6].get("is-current")) for m in monitors}

        def apply(layout):
            serial = t.session.call(*config, "GetCurrentState")[0]
            t.session.call(*config, "ApplyMonitorsConfig", GLib.Variant(
                "(uua(iiduba(ssa{sv}))a{sv})",
                (serial, 1, [(x, 0, 1.0, 0, x == 0, [(c, mode[c], {})]) for c, x in layout], {})))

        apply([("Meta-0", 0)])
        self.addCleanup(lambda: (apply([("Meta-0", 0), ("Meta-1", 1280)]), t.wait_until(
            "Meta-1 back", 5, lambda: len(t.listing("--displays")) == 2)))
        self.assertEqual(program.expect("failed"), {"e": "failed", "why": "display-changed"})
        self.assertEqual(program.wait(), 3)
        self.assertEqual(program.stderr, [], "the event says it all")
        self.assertEqual(self.panels(), [])
        self.assertEqual([d["name"] for d in t.listing("--displays")], ["Meta-0"])


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            with contextlib.suppress(OSError, IndexError, ValueError):
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
    return found


def with_suppressed(call, *args):
    with contextlib.suppress(OSError):
        call(*args)


if __name__ == "__main__":
    t.main(mode="wayland", monitors=((1280, 800), (1024, 768)))
