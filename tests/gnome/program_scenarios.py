"""The program's main paths, the same in GNOME Shell on Wayland and on X11:
the picture in its rectangle and the dimming around it as the compositor
shows them, the three kinds of shot decoded, windows left out of every frame
and every screenshot while they move and repaint under the panel, the live
picture following a change, and the leave with and without its animation.

A file mixes Scenarios into program_testing.ProgramTest and names in
SECRETS the windows it leaves out: (title, colour, X11 client or not), the
X11 ones first. They move in the monitor's top-left part (an X11 window moves
itself), clear of a Wayland one's title bar, which the pointer drags from the
middle.
"""
import time

import program_testing as t
from program_testing import MONITOR, ORANGE, RED, YELLOW, count_near, difference

PIC = (320, 200, 640, 400)


class Scenarios:
    SECRETS = ()

    def settled_picture(self, pic, window=None):
        """The first screenshot with the picture settled at `pic`: dimmed
        all around it and, when given, a test window's colour where the
        picture shows it."""
        def settled(image):
            if not t.dark_around(image, pic):
                return False
            if window is None:
                return True
            region = t.scaled(t.inner(window), pic)
            return count_near(image, RED, region) == region[2] * region[3]
        return self.screen_showing(f"the picture settled at {pic}", settled)

    def grab_title_bar(self, title, tries=4):
        """An input session holding a window by its title bar, the pointer
        pressed, once the window follows it (a loaded shell can drop the
        first input of a session)."""
        for _ in range(tries):
            listed = self.window_listed(title)
            pointer = t.session.input()
            pointer.move_to(listed["x"] + 150, listed["y"] + 15).press()
            # Past the toolkit's drag threshold, then on: the shell moves
            # the window with the motion that follows the drag's start.
            for _ in range(10):
                pointer.move_by(4, 2)
                time.sleep(0.03)
            try:
                t.wait_until(f"{title} to follow the pointer", 1,
                             lambda: self.window_listed(title)["x"] != listed["x"], 0.05)
            except t.SessionError:
                pointer.release()
                pointer.close()
                continue
            self.addCleanup(pointer.close)
            return pointer
        raise t.SessionError(f"{title} did not follow the pointer in {tries} tries")

    def test_the_picture_its_dimming_and_the_shots(self):
        window, listed = self.window("Still", t.hex_colour(RED), 400, 300)
        base = t.session.screenshot(area=MONITOR)
        program = self.program()
        panel = program.expect("ready")["wid"]
        self.assertIn(panel, self.panels())
        playing = self.stage(program, PIC)
        self.assertEqual((playing["w"], playing["h"], playing["excluded"]), (640, 400, 1))

        shown = self.settled_picture(PIC, listed)
        # The picture is the monitor scaled into its rectangle; the rest is
        # near-black (the dimming is 0.996 opaque).
        self.assertLess(difference(shown, base, PIC, MONITOR), 8, "the picture is not the monitor scaled")

        answer, frame = self.shot(program, "frame")
        self.assertTrue(answer["ok"], answer)
        self.assertGreaterEqual(answer["frames"], 1)
        self.assertEqual(answer["excluded"], [panel], "the panel is what the frame left out")
        self.assertEqual((frame.width, frame.height), (640, 400))
        self.assertLess(difference(frame, base), 8, "the frame is not the monitor scaled")
        region = t.scaled(t.inner(listed), (0, 0, 640, 400))
        self.assertEqual(count_near(frame, RED, region), region[2] * region[3], "the window in the frame")

        answer, layers = self.shot(program, "layers")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual((answer["picture"], answer["night"], answer["pointer"]), (list(PIC), 1.0, False))
        self.assertEqual((layers.width, layers.height), (1280, 800))
        self.assertTrue(t.dark_around(layers, PIC), "the dimming in the layers")
        self.assertLess(difference(layers, base, PIC, MONITOR), 8, "the picture in the layers")

        answer, screen = self.shot(program, "screen")
        self.assertEqual((answer["ok"], answer["why"]), (True, ""), answer)
        self.assertEqual((screen.width, screen.height), (1280, 800))
        self.assertLess(difference(screen, t.session.screenshot(area=MONITOR)), 4,
                        "the screen shot is not the monitor as the compositor shows it")

        # The pointer goes where it is told, in the dimmed part too.
        program.send(t="pointer", on=True, x=160, y=600, size=2, fill=t.rgba(YELLOW), outline=t.rgba((0, 0, 0)))
        pointer = (150, 590, 80, 80)
        self.screen_showing("the pointer", lambda image: count_near(image, YELLOW, pointer) > 40)
        answer, layers = self.shot(program, "layers")
        self.assertTrue(answer["pointer"])
        self.assertGreater(count_near(layers, YELLOW, pointer), 40, "the pointer in the layers")
        program.send(t="pointer", on=False)
        self.screen_showing("the pointer hidden", lambda image: count_near(image, YELLOW, pointer) == 0)

        # A later "stage" moves the picture.
        moved = (40, 40, 320, 200)
        program.send(t="stage", pic=dict(zip(("x", "y", "width", "height"), moved)))
        self.settled_picture(moved, listed)
        program.send(t="leave")
        program.expect("gone")
        self.assertEqual(program.wait(), 0)

    def test_windows_left_out_stay_out_while_they_move_and_repaint(self):
        """Over 300 frames, while each left-out window repaints every 16 ms
        and moves (an X11 one moves itself, a Wayland one is dragged by its
        title bar), no pixel of it is in a frame shot or in the compositor's
        screenshot of the picture, which covers the monitor; a window shown
        repaints (it drives the frames) and later changes its colour, which
        the picture follows."""
        alpha, alpha_listed = self.window("Alpha", t.hex_colour(RED), 500, 350, tick_ms=16)
        secrets = []
        for index, (title, colour, x11) in enumerate(self.SECRETS):
            window, listed = self.window(title, t.hex_colour(colour), 300, 200, tick_ms=16, x11=x11)
            if x11:
                self.assertEqual(listed["wid"], window.xid, "an X11 window is known by its X id")
                window.send(f"move {40 + 560 * index} 80")
                t.wait_until(f"{title} to move", 5, lambda: self.window_listed(title)["x"] != listed["x"])
            secrets.append([window, colour, x11, self.window_listed(title)])
        base = t.session.screenshot(area=MONITOR)
        for window, colour, _, _ in secrets:
            self.assertGreater(count_near(base, colour), 20000, f"{window.title} on screen before the stage")
        wids = sorted(s[3]["wid"] for s in secrets)

        program = self.program()
        panel = program.expect("ready")["wid"]
        playing = self.stage(program, MONITOR, exclude=wids)
        self.assertEqual((playing["w"], playing["h"], playing["excluded"]), (1280, 800, 1 + len(wids)))
        left_out = sorted(wids + [panel])

        def clean(image):
            return all(count_near(image, s[1]) == 0 for s in secrets) and count_near(image, RED) > 10000
        self.screen_showing("the picture without the windows left out", clean)

        dragged = [s for s in secrets if not s[2]]
        pointer = self.grab_title_bar(dragged[0][0].title) if dragged else None
        places = {s[0].title: set() for s in secrets}
        shades, screenshots, shots = set(), 0, 0
        first = None
        end = time.monotonic() + 120
        step = 0
        while True:
            # Back and forth: 20 steps one way, 20 the other.
            direction = 1 if (step // 20) % 2 == 0 else -1
            for index, (window, _, x11, listed) in enumerate(secrets):
                if x11:
                    window.send(f"move {40 + 560 * index + 8 * (step % 40)} {80 + 8 * (step % 40)}")
            if pointer:
                pointer.move_by(12 * direction, 6 * direction)
            answer, frame = self.shot(program, "frame")
            shots += 1
            self.assertTrue(answer["ok"], answer)
            self.assertEqual(answer["excluded"], left_out)
            self.assertEqual((frame.width, frame.height), (1280, 800))
            first = answer["frames"] if first is None else first
            for window, colour, _, _ in secrets:
                self.assertEqual(count_near(frame, colour), 0, f"{window.title} in frame {answer['frames']}")
            pixel = frame.pixel(*t.square(alpha_listed, 350))
            shades.add(round(pixel[0] / 51))
            if step % 3 == 0:
                screenshots += 1
                shot = t.session.screenshot(area=MONITOR)
                for window, colour, _, _ in secrets:
                    self.assertEqual(count_near(shot, colour), 0, f"{window.title} on screen in the picture")
                self.assertGreater(count_near(shot, RED), 10000, "Alpha missing from the picture")
            if step % 8 == 0:
                listed = {w["title"]: w for w in t.listing("--windows")}
                for window, _, _, _ in secrets:
                    self.assertIn(window.title, listed, f"{window.title} is not on screen")
                    places[window.title].add((listed[window.title]["x"], listed[window.title]["y"]))
            step += 1
            if answer["frames"] - first >= 300:
                break
            self.assertLess(time.monotonic(), end, f"300 frames not within 120 s ({answer['frames'] - first})")
        if pointer:
            pointer.release()
            pointer.close()
        print(f"{answer['frames'] - first} frames in {shots} frame shots and {screenshots} screenshots, "
              f"each left-out window absent from every one")
        for title, seen in places.items():
            self.assertGreaterEqual(len(seen), 3, f"{title} did not move: {seen}")
        self.assertGreaterEqual(len(shades), 2, "Alpha's ticking square did not change in the frames")

        # They are really there, under the panel: a click reaches each.
        for window, _, _, _ in secrets:
            self.click(window, t.middle(self.window_listed(window.title)))

        # A change of a window shown shows in the picture and in the frames.
        alpha.send(f"colour {t.hex_colour(ORANGE)}")
        region = t.inner(alpha_listed)
        self.screen_showing("Alpha's new colour in the picture",
                            lambda image: count_near(image, ORANGE, region) > region[2] * region[3] * 0.9)
        _, frame = self.shot(program, "frame")
        self.assertGreater(count_near(frame, ORANGE, region), region[2] * region[3] * 0.9)

        # Named no more, they come back.
        program.send(t="stage", pic=dict(zip(("x", "y", "width", "height"), MONITOR)), exclude=[])

        def all_back():
            answer, frame = self.shot(program, "frame")
            return answer["excluded"] == [panel] and all(count_near(frame, s[1]) > 20000 for s in secrets)
        t.wait_until("the windows back in the frames", 5, all_back)
        self.screen_showing("the windows back on screen",
                            lambda image: all(count_near(image, s[1]) > 20000 for s in secrets))
        program.send(t="leave")
        program.expect("gone")
        self.assertEqual(program.wait(), 0)

    def test_leaving_with_and_without_the_animation(self):
        """The picture moves back over the whole monitor before it fades,
        unless the leave is "now" or the shell does not animate (the user's
        wish for reduced motion); either way "gone" comes, the program exits
        with 0 and the desktop shows without the panel."""
        window, listed = self.window("Leaving", t.hex_colour(RED), 400, 300)
        base = t.session.screenshot(area=MONITOR)
        real = t.region_of(listed)
        small = t.scaled(real, PIC)
        # Both places of the window, and all between, in one small area,
        # which the compositor shoots quickly: the move back is short.
        x0, y0 = min(real[0], small[0]), min(real[1], small[1])
        area = (x0, y0, max(real[0] + real[2], small[0] + small[2]) - x0,
                max(real[1] + real[3], small[1] + small[3]) - y0)
        for animations, now, moves_back in [(True, False, True), (True, True, False), (False, False, False)]:
            with self.subTest(animations=animations, now=now):
                t.session.set_extension_enabled(t.ANIMATIONS, animations)
                program = self.program()
                program.expect("ready")
                self.stage(program, PIC)
                self.settled_picture(PIC, listed)
                # The window on the way: a solid rectangle of its colour
                # between its size in the picture and its own.
                moving = []
                asked = time.monotonic()
                program.send(t="leave", now=now)
                while not any(e.get("e") == "gone" for _, e in program.events):
                    box, count = t.colour_box(t.session.screenshot(area=area), RED)
                    if box and small[2] + 20 < box[2] < real[2] - 20 and count > 0.85 * box[2] * box[3]:
                        moving.append(box)
                    self.assertLess(time.monotonic() - asked, 10, "no gone within 10 s")
                gone = program.expect("gone")
                took = program.arrival(gone) - asked
                self.assertEqual(program.wait(), 0)
                print(f"leave (animations {animations}, now {now}): gone after {took * 1000:.0f} ms; "
                      f"{len(moving)} screenshots of the picture on its way back")
                if moves_back:
                    self.assertTrue(moving, "no screenshot showed the picture moving back")
                else:
                    self.assertEqual(moving, [], "the picture moved back")
                self.screen_showing("the desktop without the panel", lambda image: difference(image, base) < 3)
                self.assertEqual(self.panels(), [])
        t.session.set_extension_enabled(t.ANIMATIONS, False)
