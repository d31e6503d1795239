#!/usr/bin/python3
"""A stage lives only as long as its owner and the extension: a program
killed with SIGKILL leaves no panel on screen, and disabling the extension
ends every stage with StageEnded("disabled").

    stage_lifetime_test.py EXTENSION_DIR
"""
import os
import signal
import subprocess
import sys
import time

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
    t.main(mode="wayland")
