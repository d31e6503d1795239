#!/usr/bin/python3
"""The companion in a headless GNOME Shell on Wayland, with Xwayland for X11
clients and two monitors (Meta-0 1280x800, Meta-1 1024x768 to its right),
driven by a client playing the program; every look is at the compositor's
own pixels (its screenshots, and ReadFrame's and ReadScreen's answers).

    stage_wayland_test.py EXTENSION_DIR
"""
import os
import time

import stage_testing as t
from stage_testing import BLUE, GREEN, MAGENTA, RED, YELLOW, near


def count_near(image, colour, region=None, step=2, tolerance=30):
    x0, y0, w, h = region or (0, 0, image.width, image.height)
    n = 0
    for y in range(y0, y0 + h, step):
        for x in range(x0, x0 + w, step):
            if near(image.pixel(x, y), colour, tolerance):
                n += 1
    return n


class Protocol(t.StageTest):
    def test_hello_monitors_and_windows(self):
        version, protocol, animations = self.observer.hello()
        self.assertEqual((version, protocol), (os.environ.get("WRENMOOR_VERSION", version), 1))
        self.assertIsInstance(animations, bool)
        monitors = self.observer.monitors()
        self.assertEqual([m[:4] for m in monitors], [("Meta-0", "MetaVendor", "MetaVirtualMonitor", "0x00"),
                                                     ("Meta-1", "MetaVendor", "MetaVirtualMonitor", "0x01")])
        self.assertEqual([m[4:8] for m in monitors], [(0, 0, 1280, 800), (1280, 0, 1024, 768)])
        window, row = self.window("Listed", "#c00000", 300, 200)
        number, pid, title, app, x, y, width, height, above, on_screen = row
        self.assertEqual((pid, title, above, on_screen), (window.process.pid, "Listed", False, True))
        self.assertGreater(number, 0)
        self.assertLess(number, 0xF0000000)

        client = self.stage()
        rows = self.observer.windows()
        self.assertEqual(rows[0][:4], (client.panel, os.getpid(), "Wrenmoor stage", ""))
        self.assertEqual(rows[0][4:], (0, 0, 1280, 800, True, False))
        client.set_visible(True)
        self.assertTrue(self.observer.windows()[0][9], "a shown panel is on screen")
        self.assertGreaterEqual(client.panel, 0xF0000000)

    def test_clicks_pass_through_or_are_taken(self):
        window, row = self.window("Clicks", "#c00000", 500, 300)
        # A window on the other monitor, which has no stage: its clicks show
        # that the input before them was handled. The shell centres a new
        # window on the pointer's monitor.
        with t.session.input() as pointer:
            # Twice: a loaded shell can drop the first motion of a session.
            pointer.move_to(1280 + 512, 384).move_to(1280 + 512, 384)
        witness, witness_row = self.window("Witness", "#0050c0", 200, 150)
        self.assertGreaterEqual(witness_row[4], 1280, "the witness on Meta-1")
        client = self.stage()
        client.present(night=0.5, picture=(200, 150, 640, 400), settled=True)
        client.set_visible(True)
        x, y = t.centre(row)
        self.click(window, (x, y))
        self.assertEqual(len(window.clicks()), 1, "a click through the panel")
        client.set_through(False)
        # The taken click comes first, so once the witness has its click the
        # taken one was handled.
        self.click(witness, (x, y), t.centre(witness_row))
        self.assertEqual(len(window.clicks()), 1, "a click reached the window through a panel taking input")
        client.set_through(True)
        self.click(window, (x, y))
        self.assertEqual(len(window.clicks()), 2)

    def test_present_places_the_picture_and_dims_the_rest(self):
        client = self.stage()
        client.set_picture(64, 32, GREEN + (255,))
        client.present(night=0.0, picture=(0, 0, 1280, 800), settled=True)
        base = t.session.screenshot()
        client.set_visible(True)
        for night, (px, py, pw, ph) in [(0.0, (100, 100, 400, 300)), (0.9, (640, 400, 320, 200)),
                                        (1.0, (-200, 700, 500, 300)), (0.5, (0, 0, 1280, 800))]:
            with self.subTest(night=night, picture=(px, py, pw, ph)):
                client.present(night=night, picture=(px, py, pw, ph), settled=True)
                on_monitor = [(x, y) for x, y in [(px + 3, py + 3), (px + pw - 4, py + ph - 4),
                                                  (px + pw // 2, py + ph // 2)] if 0 <= x < 1280 and 0 <= y < 800]
                outside = [(x, y) for x, y in [(px - 4, py + ph // 2), (px + pw + 3, py + 5), (px + 5, py + ph + 3)]
                           if 0 <= x < 1280 and 0 <= y < 800]
                shot = self.screen_showing("the picture at its place", lambda image: all(
                    near(image.pixel(x, y), GREEN, 4) for x, y in on_monitor) and not any(
                    near(image.pixel(x, y), GREEN, 4) for x, y in outside))
                for x, y in outside:
                    want = tuple(round(c * (1 - night)) for c in base.pixel(x, y)[:3])
                    self.assertTrue(near(shot.pixel(x, y), want, 3), (x, y, shot.pixel(x, y), want))
                # Meta-1 has no stage: never dimmed.
                self.assertEqual(shot.pixel(1280 + 500, 400), base.pixel(1280 + 500, 400))

    def test_the_pointer_image_goes_where_present_puts_it(self):
        client = self.stage()
        client.set_pointer_image(24, 24, YELLOW + (255,), density=1.0)
        client.present(night=1.0, picture=(0, 0, 0, 0), pointer=(400, 300), settled=True)
        client.set_visible(True)
        shot = self.screen_showing("the pointer", lambda image: near(image.pixel(400 + 12, 300 + 12), YELLOW, 4))
        self.assertTrue(near(shot.pixel(400 + 30, 300 + 12), (0, 0, 0), 4))
        self.assertTrue(near(shot.pixel(400 + 23, 300 + 23), YELLOW, 4), "24 units at density 1")
        client.set_pointer_image(24, 24, YELLOW + (255,), density=2.0)
        self.screen_showing("the pointer at half the size",
                            lambda image: near(image.pixel(400 + 18, 300 + 18), (0, 0, 0), 4))
        shot = t.session.screenshot()
        self.assertTrue(near(shot.pixel(400 + 6, 300 + 6), YELLOW, 4), "12 units at density 2")
        client.present(night=1.0, picture=(0, 0, 0, 0), pointer=None, settled=True)
        self.screen_showing("the pointer hidden", lambda image: near(image.pixel(400 + 6, 300 + 6), (0, 0, 0), 4))

    def test_the_live_picture_follows_windows(self):
        window, row = self.window("Ticking", "#c00000", 400, 300, tick_ms=100)
        x11, x11_row = self.window("Moving", "#0050c0", 200, 150, x11=True)
        client = self.stage()
        client.present(night=0.9, picture=(0, 0, 1280, 800), settled=True)
        client.set_visible(True)
        client.start_mirror()
        # Moving, opened after Ticking, lies over Ticking's middle.
        first, _ = client.read_frame(1280, 800)
        self.assertTrue(near(first.pixel(row[4] + 30, row[5] + row[7] - 30), RED, 20), "Ticking in the first frame")
        # The ticking square (64x64 at the window's content's top-left)
        # changes shade from one frame to another.
        shades = set()

        def two_shades():
            frame, _ = client.read_frame(1280, 800)
            cx, cy = row[4] + 20, row[5] + row[7] - 300 + 20
            shades.add(round(frame.pixel(cx, cy)[0] / 40))
            return len(shades) >= 2
        t.wait_until("the picture to show the window ticking", 10, two_shades, 0.05)

        x11.send("move 900 500")
        t.wait_until("the X11 window to move", 5, lambda: self.window_row("Moving")[4:6] != x11_row[4:6])
        moved = self.window_row("Moving")

        def blue_at_new_place():
            frame, _ = client.read_frame(640, 400)
            mx, my = t.centre(moved)
            return near(frame.pixel(mx // 2, my // 2), BLUE, 20)
        t.wait_until("the picture to show the moved window", 5, blue_at_new_place, 0.05)
        shot = t.session.screenshot()
        mx, my = t.centre(moved)
        self.assertTrue(near(shot.pixel(mx, my), BLUE, 20), shot.pixel(mx, my))

    def test_a_left_out_window_and_its_popups_stay_out(self):
        alpha, alpha_row = self.window("Alpha", "#c00000", 900, 600)
        popper, popper_row = self.window("Popper", "#c00000", 300, 200, extra=["menu"])
        secret, secret_row = self.window("Secret", "#0050c0", 400, 300, x11=True, tick_ms=50, extra=["menu"])
        self.assertEqual(secret_row[0], secret.xid, "an X11 window is listed by its X id")
        # Clear of Popper, whatever the shell stacks on top.
        secret.send("move 40 420")
        t.wait_until("Secret to move", 5, lambda: self.window_row("Secret")[4] < 100)
        client = self.stage()
        # Popper's menu is a Wayland popup, opened by a click on Popper.
        self.click(popper, t.centre(self.window_row("Popper")))
        popper.wait_line(lambda line: line == "menu", 5, "Popper's menu")
        secret.send("menu")
        secret.wait_line(lambda line: line == "menu", 5, "Secret's menu")
        real = t.session.screenshot()
        self.assertGreater(count_near(real, BLUE, (0, 0, 1280, 800)), 1000, "Secret is on screen")
        self.assertGreater(count_near(real, MAGENTA, (0, 0, 1280, 800)), 200, "the menus are on screen")

        client.present(night=1.0, picture=(0, 0, 1280, 800), settled=True)
        client.set_visible(True)
        client.start_mirror([secret_row[0], popper_row[0]])
        self.screen_showing("the picture", lambda image: count_near(image, RED, (0, 0, 1280, 800)) > 1000)
        for i in range(10):
            frame, named = client.read_frame(640, 400)
            self.assertEqual(sorted(named), sorted([secret_row[0], popper_row[0]]))
            self.assertEqual(count_near(frame, BLUE, step=1), 0, f"Secret in frame {i}")
            self.assertEqual(count_near(frame, MAGENTA, step=1), 0, f"a menu in frame {i}")
            self.assertGreater(count_near(frame, RED), 1000, f"Alpha missing from frame {i}")
        for i in range(3):
            shot = t.session.screenshot()
            self.assertEqual(count_near(shot, BLUE, (0, 0, 1280, 800)), 0, f"Secret on screen, shot {i}")
            self.assertEqual(count_near(shot, MAGENTA, (0, 0, 1280, 800)), 0, f"a menu on screen, shot {i}")
        # Named again, Secret comes back.
        client.set_excluded([])
        frame, named = client.read_frame(640, 400)
        self.assertEqual(named, [])
        self.assertGreater(count_near(frame, BLUE), 500)

    def test_read_screen_shows_the_monitor_as_shown(self):
        client = self.stage()
        client.set_picture(64, 32, GREEN + (255,))
        client.present(night=1.0, picture=(320, 200, 640, 400), settled=True)
        client.set_visible(True)
        # The headless shell draws a cursor only while a pointer device exists.
        with t.session.input() as pointer:
            pointer.move_to(100, 600)
            plain = client.read_screen((1280, 800), cursor=False)
            with_cursor = client.read_screen((1280, 800), cursor=True)
        self.assertEqual((plain.width, plain.height), (1280, 800))
        self.assertTrue(near(plain.pixel(640, 400), GREEN, 4))
        self.assertTrue(near(plain.pixel(50, 50), (0, 0, 0), 4))
        changed = [(x, y) for y in range(0, 800, 2) for x in range(0, 1280, 2)
                   if plain.pixel(x, y) != with_cursor.pixel(x, y)]
        self.assertTrue(changed, "the cursor drawn")
        self.assertTrue(all(abs(x - 100) < 64 and abs(y - 600) < 64 for x, y in changed), changed[:5])

    def test_pixels_only_while_the_panel_shows(self):
        client = self.stage()
        client.start_mirror()
        self.assertCallFails(t.NOT_ALLOWED, client.read_frame, 640, 400)
        self.assertCallFails(t.NOT_ALLOWED, client.read_screen, (1280, 800))
        client.set_visible(True)
        frame, _ = client.read_frame(640, 400)
        self.assertEqual((frame.width, frame.height), (640, 400))
        client.set_visible(False)
        self.assertCallFails(t.NOT_ALLOWED, client.read_frame, 640, 400)

    def test_a_hidden_stage_shows_its_sign_instead_of_its_panel(self):
        orange = t.orange_in_top_bar
        t.no_input_sign()
        client = self.stage(hidden=True)
        client.present(night=1.0, picture=(0, 0, 0, 0), settled=True)
        client.set_visible(True)
        shot = self.screen_showing("the sign", lambda image: orange(image) > 10)
        self.assertGreater(shot.mean(0, 40, 1280, 760)[2], 20, "the hidden stage's panel on screen")
        client.start_mirror()
        frame, _ = client.read_frame(320, 200)
        self.assertGreater(frame.mean(0, 0, 320, 200)[2], 20, "a hidden stage's frame")
        self.assertEqual(client.read_screen((1280, 800)).width, 1280)
        client.end()
        self.screen_showing("no sign after the stage", lambda image: orange(image) == 0)

    def test_two_stages_of_two_clients(self):
        first = self.stage("Meta-0")
        second = self.stage("Meta-1")
        first.set_picture(8, 8, GREEN + (255,))
        second.set_picture(8, 8, BLUE + (255,))
        first.present(night=1.0, picture=(100, 100, 200, 200), settled=True)
        second.present(night=1.0, picture=(1280 + 100, 100, 200, 200), settled=True)
        first.set_visible(True)
        second.set_visible(True)
        shot = self.screen_showing("both pictures", lambda image: near(image.pixel(200, 200), GREEN, 4)
                                   and near(image.pixel(1280 + 200, 200), BLUE, 4))
        self.assertTrue(near(shot.pixel(1280 + 600, 600), (0, 0, 0), 4))
        second.start_mirror()
        frame, _ = second.read_frame(512, 384)
        self.assertEqual((frame.width, frame.height), (512, 384), "Meta-1 at half its size")
        self.assertCallFails(t.STAGE_EXISTS, second.create, "Meta-0")
        second.end()
        shot = self.screen_showing("Meta-1 without its panel",
                                   lambda image: not near(image.pixel(1280 + 600, 600), (0, 0, 0), 4))
        self.assertTrue(near(shot.pixel(200, 200), GREEN, 4), "the first stage after the second ended")
        self.assertCallFails(t.NO_STAGE, second.present, night=0.5)

    def test_at_rest_the_scene_is_still_painted_in_the_picture_and_clickable(self):
        window, row = self.window("Resting", "#c00000", 500, 300)
        first = self.stage("Meta-0")
        second = self.stage("Meta-1")
        for client, x in ((first, 0), (second, 1280)):
            client.present(night=1.0, picture=(x, 0, 640, 400), opacity=1.0, settled=True)
            client.set_visible(True)
            client.start_mirror()
        # Both monitors covered, opaque and settled: the real scene is not
        # painted, yet the picture and ReadFrame show it and clicks reach it.
        cx, cy = t.centre(row)
        self.screen_showing("the window in the picture", lambda image: near(image.pixel(cx // 2, cy // 2), RED, 20))
        frame, _ = first.read_frame(640, 400)
        self.assertTrue(near(frame.pixel(cx // 2, cy // 2), RED, 20), "the window in a frame at rest")
        self.click(window, (cx, cy))
        # Moving again, the real scene shows through the dimming at once.
        first.present(night=0.5, picture=(0, 0, 640, 400), opacity=1.0, settled=False)
        self.screen_showing("the window through the dimming", lambda image: near(image.pixel(cx, cy), (96, 0, 0), 10))


    def test_a_picture_that_is_the_scene_shows_it_until_a_window_is_named(self):
        plain, _ = self.window("Plain", "#c00000", 400, 300)
        named, named_row = self.window("Named", "#0050c0", 300, 200)
        first = self.stage("Meta-0")
        second = self.stage("Meta-1")
        second.set_picture(8, 8, GREEN + (255,))
        second.present(night=1.0, picture=(1280 + 100, 100, 200, 200), settled=True)
        second.set_visible(True)
        first.set_pointer_image(24, 24, YELLOW + (255,))
        first.present(night=1.0, picture=(0, 0, 1280, 800), pointer=(600, 100), settled=True)
        first.set_visible(True)
        first.start_mirror()
        meta0 = (0, 0, 1280, 800)
        # Both monitors are covered at rest, yet Meta-0's picture is the
        # scene itself: the scene must stay painted.
        shot = self.screen_showing("both windows and the pointer", lambda image: count_near(image, RED, meta0) > 1000
                                   and count_near(image, BLUE, meta0) > 500 and near(image.pixel(612, 112), YELLOW, 4))
        self.assertTrue(near(shot.pixel(1280 + 200, 200), GREEN, 4), f"Meta-1's picture: {shot.pixel(1280 + 200, 200)}")
        self.assertTrue(near(shot.pixel(1280 + 600, 600), (0, 0, 0), 4), "Meta-1 dimmed")
        # Named, the window is gone from the first look after the call.
        first.set_excluded([named_row[0]])
        shots = []

        def plain_alone():
            shots.append(t.session.screenshot())
            return count_near(shots[-1], RED, meta0) > 1000
        t.wait_until("the picture without the named window", 5, plain_alone, 0.02)
        for i, shot in enumerate(shots):
            self.assertEqual(count_near(shot, BLUE, meta0), 0, f"the named window on screen, shot {i}")
        self.assertTrue(near(shots[-1].pixel(612, 112), YELLOW, 4), "the pointer")
        first.set_excluded([])
        self.screen_showing("the window back", lambda image: count_near(image, BLUE, meta0) > 500)


class Hostile(t.StageTest):
    """Calls a hostile or broken program could make: each is answered with
    an error, and neither the shell nor the caller's stage is harmed."""

    def test_bad_calls_are_refused_and_harm_nothing(self):
        client = self.stage()
        client.set_visible(True)
        client.start_mirror()
        other = self.client()
        pipe_read, pipe_write = os.pipe()
        self.addCleanup(os.close, pipe_read)
        self.addCleanup(os.close, pipe_write)
        small = os.memfd_create("small")
        self.addCleanup(os.close, small)
        os.ftruncate(small, 16)
        nan, inf = float("nan"), float("inf")
        present = (0.5, 0, 0, 640, 400, 1.0, False, 0, 0, True)

        def with_value(index, value):
            values = list(present)
            values[index] = value
            return ((*values,),)

        cases = [
            ("a wrong type", t.WRONG_TYPE, "CreateStage", "(ii)", (1, 2), ()),
            ("a missing argument", t.WRONG_TYPE, "Present", "((dddddd))", ((0, 0, 0, 0, 0, 0),), ()),
            ("a second stage", t.STAGE_EXISTS, "CreateStage", "(sb)", ("Meta-1", False), ()),
            ("night NaN", t.INVALID, "Present", "((ddddddbddb))", with_value(0, nan), ()),
            ("night infinite", t.INVALID, "Present", "((ddddddbddb))", with_value(0, inf), ()),
            ("opacity negative", t.INVALID, "Present", "((ddddddbddb))", with_value(5, -0.5), ()),
            ("a picture a billion wide", t.INVALID, "Present", "((ddddddbddb))", with_value(3, 1e9), ()),
            ("a pointer far away", t.INVALID, "Present", "((ddddddbddb))", with_value(7, -1e12), ()),
            ("a pointer image with no descriptor", t.INVALID, "SetPointerImage", "(hiiid)", (0, 8, 8, 32, 1.0), ()),
            ("a descriptor index past the list", t.INVALID, "SetPointerImage", "(hiiid)", (3, 8, 8, 32, 1.0),
             (small,)),
            ("a pointer image 20000 wide", t.INVALID, "SetPointerImage", "(hiiid)", (0, 20000, 8, 80000, 1.0),
             (small,)),
            ("a stride shorter than a row", t.INVALID, "SetPointerImage", "(hiiid)", (0, 8, 8, 31, 1.0), (small,)),
            ("a density of NaN", t.INVALID, "SetPointerImage", "(hiiid)", (0, 2, 2, 8, nan), (small,)),
            ("a memory file too small", t.INVALID, "SetPointerImage", "(hiiid)", (0, 8, 8, 32, 1.0), (small,)),
            ("a pipe for pixels", t.INVALID, "SetPicture", "(hiii)", (0, 8, 8, 32), (pipe_read,)),
            ("a frame larger than the monitor", t.INVALID, "ReadFrame", "(hii)", (0, 2000, 2000), (small,)),
            ("a frame of no pixels", t.INVALID, "ReadFrame", "(hii)", (0, 0, 400), (small,)),
            ("a frame into a small memory file", t.INVALID, "ReadFrame", "(hii)", (0, 640, 400), (small,)),
            ("a frame into a pipe", t.INVALID, "ReadFrame", "(hii)", (0, 64, 40), (pipe_write,)),
            ("a screen into a small memory file", t.INVALID, "ReadScreen", "(hb)", (0, False), (small,)),
            ("70000 windows left out", t.INVALID, "SetExcluded", "(au)", (list(range(70000)),), ()),
        ]
        for name, error, method, signature, args, fds in cases:
            with self.subTest(name):
                self.assertCallFails(error, client.call, method, signature, args, fds=fds)
        for name, call in [("Present", lambda: other.present(night=1.0)), ("EndStage", other.end),
                           ("ReadFrame", lambda: other.read_frame(64, 40)), ("StopMirror", other.stop_mirror)]:
            with self.subTest(f"{name} from a connection with no stage"):
                self.assertCallFails(t.NO_STAGE, call)
        with self.subTest("an unknown connector"):
            self.assertCallFails(t.INVALID, other.create, "HDMI-9")

        # The shell and the stage are unharmed.
        self.assertEqual(other.hello()[1], 1)
        client.present(night=1.0, picture=(0, 0, 1280, 800), settled=True)
        frame, _ = client.read_frame(320, 200)
        self.assertGreater(frame.mean(0, 0, 320, 200)[2], 20, "the picture after the hostile calls")
        self.assertIn(client.panel, [w[0] for w in other.windows()])


if __name__ == "__main__":
    t.main(mode="wayland", xwayland=True, monitors=((1280, 800), (1024, 768)))
