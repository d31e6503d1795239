#!/usr/bin/python3
"""The companion in GNOME Shell on X11 (gnome-shell --x11 on a private Xvfb):
X11 windows are known by their X ids, clicks pass through the panel or are
taken (the panel then joins the shell's input region), and an X11 window's
override-redirect menu leaves the picture with it.

    stage_x11_test.py EXTENSION_DIR
"""
import stage_testing as t
from stage_testing import BLUE, MAGENTA, RED, near


def count_near(image, colour, step=2, tolerance=30):
    return sum(1 for y in range(0, image.height, step) for x in range(0, image.width, step)
               if near(image.pixel(x, y), colour, tolerance))


class X11Session(t.StageTest):
    def next_frame(self, client, night):
        """Dims to `night` and waits until the screen shows it: the X server
        routes input by the shell's input region, which the shell changes
        just before its next frame."""
        before = t.session.screenshot().pixel(40, 700)
        client.present(night=night, picture=(200, 150, 640, 400), settled=True)
        self.screen_showing(f"the dimming at {night}", lambda image: image.pixel(40, 700) != before)

    def test_monitors_are_in_pixels(self):
        monitors = self.observer.monitors()
        self.assertEqual(len(monitors), 1)
        self.assertEqual(monitors[0][4:], (0, 0, 1280, 800, 1.0, False))

    def test_clicks_pass_through_or_are_taken(self):
        window, row = self.window("Clicks", "#c00000", 500, 300)
        self.assertEqual(row[0], window.xid)
        client = self.stage(t.session_connector())
        client.present(night=0.5, picture=(200, 150, 640, 400), settled=True)
        client.set_visible(True)
        x, y = t.centre(row)
        self.click(window, (x, y))
        client.set_through(False)
        self.next_frame(client, 0.6)
        with t.session.input() as pointer:
            pointer.move_to(x, y).click()
        client.set_through(True)
        self.next_frame(client, 0.5)
        # The taken click was routed by the X server before this one.
        self.click(window, (x, y))
        self.assertEqual(len(window.clicks()), 2, window.clicks())

    def test_an_override_redirect_menu_leaves_with_its_window(self):
        alpha, _ = self.window("Alpha", "#c00000", 900, 600)
        secret, secret_row = self.window("Secret", "#0050c0", 400, 300, extra=["menu"])
        self.assertEqual(secret_row[0], secret.xid)
        secret.send("menu")
        secret.wait_line(lambda line: line == "menu", 5, "Secret's menu")

        def menu_listed():
            return [w for w in self.observer.windows() if w[8] and w[1] == secret.process.pid]
        self.assertTrue(menu_listed(), "the menu listed above, with Secret's pid")
        self.screen_showing("the menu on screen", lambda image: count_near(image, MAGENTA) > 100)
        client = self.stage(t.session_connector())
        client.present(night=1.0, picture=(0, 0, 1280, 800), settled=True)
        client.set_visible(True)
        client.start_mirror([secret_row[0]])
        for i in range(5):
            frame, named = client.read_frame(640, 400)
            self.assertEqual(named, [secret_row[0]])
            self.assertEqual(count_near(frame, BLUE, 1), 0, f"Secret in frame {i}")
            self.assertEqual(count_near(frame, MAGENTA, 1), 0, f"Secret's menu in frame {i}")
            self.assertGreater(count_near(frame, RED), 1000)
        shot = self.screen_showing("the picture", lambda image: count_near(image, RED) > 1000)
        self.assertEqual(count_near(shot, MAGENTA), 0, "the menu on screen in the picture")
        self.assertTrue(menu_listed(), "the menu gone, so its absence proves nothing")


if __name__ == "__main__":
    t.main(mode="x11")
