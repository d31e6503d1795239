#!/usr/bin/python3
"""A window for the compositor benchmarks: a GTK 3 window of one still
colour with an area inside it that changes colour at every tick of the
window's frame clock, which the compositor paces (on Wayland its frame
callbacks: one a repaint of the output). The count of frames drawn so far is
kept in COUNTER, a decimal number, rewritten in place at each frame.

    busy_window.py TITLE WIDTH HEIGHT AREA_W AREA_H COUNTER [--still]

--still: the area is drawn once and never again.
"""
import argparse
import os

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("title")
parser.add_argument("width", type=int)
parser.add_argument("height", type=int)
parser.add_argument("area_width", type=int)
parser.add_argument("area_height", type=int)
parser.add_argument("counter")
parser.add_argument("--still", action="store_true")
options = parser.parse_args()

css = Gtk.CssProvider()
css.load_from_data(b"window { background-color: #205080; }")
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)

counter = os.open(options.counter, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
frames = [0]

window = Gtk.Window(title=options.title)
window.set_default_size(options.width, options.height)
area = Gtk.DrawingArea()
area.set_size_request(options.area_width, options.area_height)
area.set_halign(Gtk.Align.CENTER)
area.set_valign(Gtk.Align.CENTER)
window.add(area)


def draw(widget, cr):
    shade = (frames[0] * 7) % 256 / 255
    cr.set_source_rgb(shade, 1 - shade, 0.5)
    cr.paint()
    frames[0] += 1
    # Fixed width: a reader never sees the tail of a longer number.
    os.pwrite(counter, b"%12d\n" % frames[0], 0)
    return True


def tick(widget, clock):
    widget.queue_draw()
    return True


area.connect("draw", draw)
if not options.still:
    area.add_tick_callback(tick)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
