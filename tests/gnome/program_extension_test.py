#!/usr/bin/python3
"""The built program and the extension's state in GNOME Shell 43 on Wayland:
a hidden stage never shows its panel, shows the extension's sign in the top
bar instead, and still writes every kind of shot; the extension disabled
while the program plays ends its stage; the program started while the
extension is disabled, or missing, answers "failed" "no-screen", exits with 3
and says on one stderr line what is missing and which commands fix it, and
the command it names for a disabled extension does.

    program_extension_test.py PROGRAM EXTENSION_DIR
"""
import subprocess

from gi.repository import GLib

import program_testing as t
from program_testing import MONITOR, RED, count_near, difference
from stage_testing import orange_in_top_bar

PIC = (320, 200, 640, 400)
COMPANION_GONE = -7  # the capture's error code when the companion went away


class Extension(t.ProgramTest):
    def test_a_hidden_stage_shows_its_sign_and_no_panel_and_writes_shots(self):
        window, listed = self.window("Shown", t.hex_colour(RED), 400, 300)
        base = t.session.screenshot(area=MONITOR)
        self.assertEqual(orange_in_top_bar(base), 0)
        program = self.program(None, "--hidden")
        ready = program.expect("ready")
        playing = self.stage(program, PIC)
        self.assertEqual((playing["w"], playing["h"]), (640, 400))

        def desktop_with_sign(image):
            # Everything as it was, but the top bar's right, where the sign goes.
            return orange_in_top_bar(image) > 10 and difference(image, base, (0, 32, 1280, 768),
                                                                 (0, 32, 1280, 768)) < 2
        self.screen_showing("the sign", desktop_with_sign)

        def never_shown():
            self.assertTrue(desktop_with_sign(t.session.screenshot(area=MONITOR)), "a hidden stage's panel on screen")
            self.assertFalse(next(w for w in self.observer.windows() if w[0] == ready["wid"])[9],
                             "a hidden panel listed on screen")

        never_shown()
        answer, frame = self.shot(program, "frame")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual((frame.width, frame.height), (640, 400))
        self.assertLess(difference(frame, base), 8, "the frame is not the monitor scaled")
        region = t.scaled(t.inner(listed), (0, 0, 640, 400))
        self.assertEqual(count_near(frame, RED, region), region[2] * region[3], "the window in the frame")
        never_shown()
        answer, layers = self.shot(program, "layers")
        self.assertTrue(answer["ok"], answer)
        self.assertTrue(t.dark_around(layers, PIC), "the dimming in the layers")
        self.assertLess(difference(layers, base, PIC, MONITOR), 8, "the picture in the layers")
        answer, screen = self.shot(program, "screen")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual((screen.width, screen.height), (1280, 800))
        self.assertLess(difference(screen, base, (0, 32, 1280, 768), (0, 32, 1280, 768)), 2,
                        "the screen shot of a hidden stage is not the desktop")
        never_shown()

        program.send(t="leave")
        program.expect("gone")
        self.assertEqual(program.wait(), 0)
        self.screen_showing("no sign once it left", lambda image: orange_in_top_bar(image) == 0)

    def test_without_the_extension(self):
        # Last (the tests run in the order of their names): a running shell
        # cannot take the extension back once it was uninstalled.
        display = self.display()["id"]
        program = self.program(display)
        program.expect("ready")
        self.stage(program, PIC)
        t.session.set_extension_enabled(t.UUID, False)
        self.assertEqual(program.expect("failed"), {"e": "failed", "why": f"stopped:{COMPANION_GONE}"})
        self.assertEqual(program.wait(), 3)
        self.assertEqual(len(program.stderr), 1, program.stderr)
        self.assertIn("companion went away", program.stderr[0])
        self.screen_showing("no panel once the extension is disabled",
                            lambda image: not t.dark_around(image, PIC))

        disabled = self.refused(display, "is disabled")
        # The command the line names mends it.
        command = disabled.split("run ", 1)[1].split(" (")[0]
        self.assertEqual(command, f"gnome-extensions enable {t.UUID}")
        process = t.session.spawn(command.split(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(process.communicate(timeout=30)[0], "")
        self.assertEqual(process.returncode, 0)
        program = self.program(display)
        program.expect("ready")
        program.send(t="leave", now=True)
        program.expect("gone")
        self.assertEqual(program.wait(), 0)

        self.assertEqual(t.session.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                                        "UninstallExtension", GLib.Variant("(s)", (t.UUID,)), "(b)"), (True,))
        missing = self.refused(display, "has no extension")
        self.assertIn("install wrenmoor-stage's package", missing)
        self.assertIn(f"gnome-extensions enable {t.UUID}", missing)

    def refused(self, display, what):
        """Runs the program, which must refuse to start, and the listings,
        which must list nothing; returns the program's one stderr line,
        which names the extension and says `what`."""
        program = self.program(display)
        self.assertEqual(program.expect("failed"), {"e": "failed", "why": "no-screen"})
        self.assertIsNone(program.next())
        self.assertEqual(program.wait(), 3)
        self.assertEqual(len(program.stderr), 1, program.stderr)
        line = program.stderr[0]
        self.assertIn(t.UUID, line)
        self.assertIn(what, line)
        for flag in ("--displays", "--windows"):
            with self.subTest(flag):
                status, lines, err = t.run_listing(flag)
                self.assertEqual((status, lines), (3, []))
                self.assertEqual(len(err.splitlines()), 1, err)
        return line


if __name__ == "__main__":
    t.main(mode="wayland")
