#!/usr/bin/python3
"""Frames in a headless GNOME Shell on Wayland that gets no input: one right
after StartMirror, none while the desktop is still, one a repaint while a
window shown in the picture repaints, and next to none while that window is
left out. (Input leaves the shell changing its top bar and pointer for up to
eight seconds after, changes the picture shows; so this shell gets none.)

    stage_frames_test.py EXTENSION_DIR
"""
import time

import stage_testing as t


class Frames(t.StageTest):
    def test_frames_flow_only_while_the_picture_changes(self):
        still, _ = self.window("Still", "#c00000", 400, 300)
        client = self.stage()
        client.present(night=0.9, picture=(100, 100, 640, 400), settled=True)
        client.set_visible(True)
        started = time.monotonic()
        client.start_mirror()
        client.wait_signal("Frame", 2, after=started)
        # A new window's name comes to the top bar a few seconds after it
        # opens (seen 1.6 to 2.4 s on two cores), a change the picture
        # shows: 2.5 s without Frames first.
        t.quiet(client, seconds=2.5, deadline=20)
        # The top bar's clock, which the picture shows, turns its minute now
        # and then, and that is a change: the still second is one where it
        # turns none.
        while not 1.5 < time.time() % 60 < 58.5:
            client.pump(0.1)
        still_since = time.monotonic()
        client.pump(1.0)
        self.assertEqual(client.count("Frame", since=still_since), 0, "Frames of a still desktop")

        ticking, ticking_row = self.window("Busy", "#0050c0", 200, 200, tick_ms=16)
        client.pump(0.5)
        busy = time.monotonic()
        client.pump(1.0)
        rate = client.count("Frame", since=busy)
        print(f"Frames a second, a window repainting every 16 ms: {rate}")
        self.assertGreater(rate, 20)

        client.set_excluded([ticking_row[0]])
        t.quiet(client)
        excluded = time.monotonic()
        client.pump(1.0)
        left_out = client.count("Frame", since=excluded)
        print(f"Frames a second, the same window left out: {left_out}")
        # A repaint nothing explains is taken for the chrome's; on a loaded
        # machine one in a second of the window's sixty has been seen.
        self.assertLessEqual(left_out, 2, "Frames from a left-out window")


if __name__ == "__main__":
    t.main(mode="wayland")
