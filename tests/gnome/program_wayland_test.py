#!/usr/bin/python3
"""The built program in GNOME Shell 43 on Wayland, with Xwayland for X11
clients, through the built extension: its listings and events, the picture,
the dimming and the shots in real pixels, windows left out (an X11 one and a
Wayland one) while they move and repaint, clicks through the panel or taken
by it, and the leave. Two monitors: Meta-0 1280x800, Meta-1 1024x768 to its
right.

    program_wayland_test.py PROGRAM EXTENSION_DIR
"""
import program_testing as t
from program_scenarios import PIC, Scenarios
from program_testing import BLUE, GREEN, RED


class Wayland(Scenarios, t.ProgramTest):
    SECRETS = (("SecretX11", GREEN, True), ("SecretWayland", BLUE, False))

    def test_listings_and_events(self):
        wayland, wayland_listed = self.window("Listed", t.hex_colour(RED), 300, 200)
        x11, x11_listed = self.window("ListedX11", t.hex_colour(BLUE), 300, 200, x11=True)
        self.assertEqual((wayland_listed["pid"], wayland_listed["above"]), (wayland.process.pid, False))
        self.assertEqual((x11_listed["wid"], x11_listed["pid"]), (x11.xid, x11.process.pid))
        displays = t.listing("--displays")
        self.assertEqual([(d["name"], d["x"], d["y"], d["width"], d["height"], d["scale"]) for d in displays],
                         [("Meta-0", 0, 0, 1280, 800, 1.0), ("Meta-1", 1280, 0, 1024, 768, 1.0)])
        self.assertEqual(len({d["id"] for d in displays}), 2)

        named = [wayland_listed["wid"], x11_listed["wid"]]
        nobody = 0x1FFFFFF0  # no window has it
        cases = [
            # display, pic, exclude, (w, h, excluded): the panel is counted, an id of no window is not
            (0, PIC, named + [nobody], (640, 400, 3)),
            (0, (-100, -100, 1600, 1000), [], (1280, 800, 1)),
            (1, (0, 0, 512, 384), [nobody], (512, 384, 1)),
        ]
        for index, pic, exclude, (w, h, excluded) in cases:
            with self.subTest(display=displays[index]["name"], pic=pic):
                program = self.program(displays[index]["id"])
                ready = program.expect("ready")
                self.assertIn(ready["wid"], self.panels())
                playing = self.stage(program, pic, exclude)
                self.assertEqual((playing["w"], playing["h"], playing["excluded"]), (w, h, excluded))
                # The panel is listed on screen once it shows, by the program's pid, above the rest.
                panel = t.wait_until("the panel on screen", 5, lambda: next(
                    (w for w in t.listing("--windows") if w["wid"] == ready["wid"]), None))
                self.assertEqual((panel["pid"], panel["above"]), (program.process.pid, True))
                self.assertEqual((panel["x"], panel["y"]), (displays[index]["x"], displays[index]["y"]))
                answer, frame = self.shot(program, "frame")
                # What it left out: the panel and the windows named, as "playing" counted.
                self.assertEqual(answer["excluded"], sorted(set(exclude + [ready["wid"]]) - {nobody}))
                self.assertEqual((frame.width, frame.height), (w, h))
                program.send(t="leave")
                program.expect("gone")
                self.assertIsNone(program.next(), "an event after gone")
                self.assertEqual(program.wait(), 0)
                self.assertEqual(program.stderr, [])
                self.assertNotIn(ready["wid"], self.panels())

    def test_clicks_pass_through_or_are_taken(self):
        window, listed = self.window("Clicks", t.hex_colour(RED), 500, 300)
        # A window on Meta-1, which no stage covers: once its click arrived,
        # a click sent before it was handled. The shell opens a window on
        # the pointer's monitor.
        with t.session.input() as pointer:
            pointer.move_to(1280 + 512, 384).move_to(1280 + 512, 384)
        self.addCleanup(lambda: t.session.input().move_to(640, 400).close())
        witness, witness_listed = self.window("Witness", t.hex_colour(BLUE), 200, 150)
        self.assertGreaterEqual(witness_listed["x"], 1280, "the witness on Meta-1")

        program = self.program()
        program.expect("ready")
        self.stage(program, (200, 150, 640, 400))
        self.settled_picture((200, 150, 640, 400))

        def through(on):
            program.send(t="through", on=on)
            # Asked after it on the same connection, a screen shot answered
            # means the shell has taken the change.
            self.assertTrue(self.shot(program, "screen")[0]["ok"])

        point = t.middle(listed)
        self.click(window, point)
        self.assertEqual(len(window.clicks()), 1, "a click through the panel")
        through(False)
        with t.session.input() as pointer:
            pointer.move_to(*point).click()
        self.click(witness, t.middle(witness_listed))
        self.assertEqual(len(window.clicks()), 1, "a click reached the window through a panel taking input")
        through(True)
        self.click(window, point)
        self.assertEqual(len(window.clicks()), 2)
        program.send(t="leave", now=True)
        program.expect("gone")
        self.assertEqual(program.wait(), 0)


if __name__ == "__main__":
    t.main(mode="wayland", xwayland=True, monitors=((1280, 800), (1024, 768)))
