#!/usr/bin/python3
"""A stage lives only as long as its owner, its monitor and the extension: a
program killed with SIGKILL leaves no panel on screen, a monitor turned off
ends its stage with StageEnded("monitor-gone"), and disabling the extension
ends every stage with StageEnded("disabled").

    stage_lifetime_test.py EXTENSION_DIR
"""
import os
import signal
import subprocess
import sys
import time

from gi.repository import GLib

import stage_testing as t

HOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stage_client.py")
UUID = "wrenmoor-stage@wrenmoor.org"


def panel_gone(image):
    """Whether the screen shows the desktop, not the holder's black panel."""
    return image.mean(0, 40, 1280, 760)[2] > 20


class Lifetime(t.StageTest):
    def hold_stage(self):
        """A stage made by another process of the session's user, shown
        black over the whole monitor; returns the process and the panel."""
        holder = t.session.spawn([sys.executable, HOLDER, "hold", "Meta-0"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: holder.poll() is None and (holder.kill(), holder.wait()))
        line = holder.stdout.readline()
        self.assertTrue(line.startswith("ready "), line)
        self.screen_showing("the holder's panel", lambda image: not panel_gone(image))
        return holder, int(line.split()[1])

    def test_a_killed_owner_leaves_no_panel(self):
        times = []
        for _ in range(3):
            holder, panel = self.hold_stage()
            self.assertIn(panel, [w[0] for w in self.observer.windows()])
            killed = time.monotonic()
            holder.send_signal(signal.SIGKILL)
            t.wait_until("the panel to leave the window list", 1,
                         lambda: panel not in [w[0] for w in self.observer.windows()], 0.005)
            listed = time.monotonic() - killed
            self.screen_showing("no panel after SIGKILL", panel_gone, seconds=1)
            times.append((listed, time.monotonic() - killed))
            holder.wait()
        print("SIGKILL to panel gone (window list, screenshot), ms: "
              + ", ".join(f"{a * 1000:.0f}/{b * 1000:.0f}" for a, b in times))

    def test_calls_after_the_owner_left_find_no_stage(self):
        client = self.stage()
        client.close()
        t.wait_until("the stage to go with its owner", 5,
                     lambda: client.panel not in [w[0] for w in self.observer.windows()])
        late = self.client()
        self.assertCallFails(t.NO_STAGE, late.present, night=1.0)
        self.assertCallFails(t.NO_STAGE, late.set_visible, True)

    def test_a_monitor_turned_off_ends_its_stage(self):
        stays = self.stage("Meta-0")
        goes = self.stage("Meta-1")
        config = ("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig")
        serial, monitors, logical, _ = t.session.call(*config, "GetCurrentState")
        mode = {m[0][0]: next(mode[0] for mode in m[1] if mode[6].get("is-current")) for m in monitors}

        def apply(layout):
            t.session.call(*config, "ApplyMonitorsConfig", GLib.Variant(
                "(uua(iiduba(ssa{sv}))a{sv})",
                (serial, 1, [(x, 0, 1.0, 0, x == 0, [(c, mode[c], {})]) for c, x in layout], {})))

        apply([("Meta-0", 0)])
        self.addCleanup(lambda: apply([("Meta-0", 0), ("Meta-1", 1280)]))
        self.assertEqual(goes.wait_signal("StageEnded", 5), ("monitor-gone",))
        stays.wait_signal("MonitorsChanged", 5)
        self.assertEqual([m[0] for m in stays.monitors()], ["Meta-0"])
        self.assertEqual(stays.count("StageEnded"), 0)
        self.assertCallFails(t.NO_STAGE, goes.present, night=1.0)
        stays.present(night=0.5, picture=(0, 0, 640, 400), settled=True)

    def test_disabling_the_extension_ends_every_stage(self):
        first = self.stage("Meta-0")
        second = self.stage("Meta-0")
        for client in (first, second):
            client.present(night=1.0, picture=(0, 0, 0, 0), settled=True)
            client.set_visible(True)
        self.screen_showing("the panels", lambda image: not panel_gone(image))
        t.session.set_extension_enabled(UUID, False)
        self.addCleanup(t.session.set_extension_enabled, UUID, True)
        for client in (first, second):
            self.assertEqual(client.wait_signal("StageEnded", 5), ("disabled",))
        self.screen_showing("no panel once disabled", panel_gone)
        self.assertCallFails("org.freedesktop.DBus.Error.UnknownMethod", first.hello)
        t.session.set_extension_enabled(UUID, True)
        again = self.stage("Meta-0")
        self.assertEqual(again.hello()[1], 1)


if __name__ == "__main__":
    t.main(mode="wayland", monitors=((1280, 800), (1024, 768)))
