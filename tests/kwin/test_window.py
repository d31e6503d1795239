#!/usr/bin/python3
"""A test window for the KWin tests: a GTK 3 window filled with one colour,
a counter that ticks (so that a live picture of it keeps changing), its
presses logged with their coordinates, one a line, to a file.

    test_window.py TITLE COLOUR WIDTH HEIGHT LOG [--still] [--blink COLOUR] [--every MS]
                   [--wander X,Y,W,H] [--popup COLOUR]

--still: no counter; the window never repaints of its own accord.
--blink: the fill alternates between the two colours every 150 ms.
--every: the counter (and the blinking) every MS ms instead.
--wander: at each tick the window moves itself a few pixels, to and fro
in that box of places for its top left corner (X11 only: a Wayland client
has no say in where it is).
--popup: half a second after it shows, the window opens a menu (on Wayland
an xdg_popup, a window of its own for KWin) of one item in that colour; the
menu holds the pointer until a click outside it.
"""
import argparse
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("title")
parser.add_argument("colour")
parser.add_argument("width", type=int)
parser.add_argument("height", type=int)
parser.add_argument("log")
parser.add_argument("--still", action="store_true")
parser.add_argument("--blink")
parser.add_argument("--every", type=int)
parser.add_argument("--wander")
parser.add_argument("--popup")
options = parser.parse_args()
wander = [int(n) for n in options.wander.split(",")] if options.wander else None

css = Gtk.CssProvider()
css.load_from_data(f"""
    .fill {{ background-color: {options.colour}; }}
    .other {{ background-color: {options.blink or options.colour}; }}
    .popup, .popup * {{ background-color: {options.popup or options.colour}; background-image: none; }}
    label {{ font-size: 40px; color: white; }}
""".encode())
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)

window = Gtk.Window(title=options.title)
window.set_default_size(options.width, options.height)
box = Gtk.EventBox()
box.get_style_context().add_class("fill")
label = Gtk.Label(label=options.title)
box.add(label)
window.add(box)
ticks = [0]
place = {"x": wander[0], "y": wander[1], "dx": 7, "dy": 5} if wander else None


def move():
    for axis, step, low, extent in (("x", "dx", wander[0], wander[2]), ("y", "dy", wander[1], wander[3])):
        if not low <= place[axis] + place[step] <= low + extent:
            place[step] = -place[step]
        place[axis] += place[step]
    window.move(place["x"], place["y"])


def tick():
    ticks[0] += 1
    if wander:
        move()
    label.set_text(f"{options.title} {ticks[0]}")
    if options.blink:
        style = box.get_style_context()
        if ticks[0] % 2:
            style.remove_class("fill")
            style.add_class("other")
        else:
            style.remove_class("other")
            style.add_class("fill")
    return True


def pressed(widget, event):
    with open(options.log, "a", encoding="utf-8") as log:
        log.write(f"{time.time():.3f} {options.title} press {event.button} {event.x:.0f} {event.y:.0f}\n")
    return False


def open_popup():
    menu = Gtk.Menu()
    item = Gtk.MenuItem(label="popup")
    item.get_style_context().add_class("popup")
    item.set_size_request(160, 120)
    menu.append(item)
    menu.show_all()
    menu.popup_at_widget(label, Gdk.Gravity.CENTER, Gdk.Gravity.NORTH_WEST, None)
    return False


if not options.still:
    GLib.timeout_add(options.every or (150 if options.blink else 500), tick)
box.connect("button-press-event", pressed)
window.connect("destroy", Gtk.main_quit)
if wander:
    window.move(wander[0], wander[1])
window.show_all()
if options.popup:
    GLib.timeout_add(500, open_popup)
Gtk.main()
