#!/usr/bin/python3
"""The built program in GNOME Shell 43 on X11 (gnome-shell --x11 on a private
Xvfb) through the built extension: the picture, the dimming and the shots in
real pixels, two X11 windows left out while they move and repaint, the live
picture, and the leave.

    program_x11_test.py PROGRAM EXTENSION_DIR
"""
import program_testing as t
from program_scenarios import Scenarios
from program_testing import BLUE, GREEN


class X11(Scenarios, t.ProgramTest):
    SECRETS = (("SecretA", GREEN, True), ("SecretB", BLUE, True))


if __name__ == "__main__":
    t.main(mode="x11")
