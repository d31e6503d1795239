#!/usr/bin/python3
"""A test window: one solid colour, and in its top-left corner a 64x64
square that changes shade every `tick_ms` milliseconds (0: never), so that a
live picture of it has something to follow. Prints "ready" once it is drawn
on screen, "click X Y BUTTON" for each button press (window coordinates),
"xid N" before "ready" when it is an X11 client (its X window id),
"menu" when its menu is up. Reads commands on stdin, one a line:
    move X Y | resize W H | colour #RRGGBB | tick MS | menu | quit
Options after the arguments: "menu" (a left click opens a popup menu, all
magenta, at the pointer), "above" (keep above other windows).

    test_window.py TITLE COLOUR WIDTH HEIGHT TICK_MS [menu] [above]
"""
import sys
import threading

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

MENU_COLOUR = "#ff00ff"


def say(line):
    print(line, flush=True)


class TestWindow:
    def __init__(self, title, colour, width, height, tick_ms, options):
        self.colour = Gdk.RGBA()
        self.colour.parse(colour)
        self.ticks = 0
        self.tick_source = 0
        self.window = Gtk.Window(title=title)
        self.window.set_default_size(width, height)
        if "above" in options:
            self.window.set_keep_above(True)
        area = Gtk.DrawingArea()
        area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
        area.connect("draw", self.draw)
        area.connect("button-press-event", self.pressed)
        self.area = area
        self.window.add(area)
        self.window.connect("destroy", Gtk.main_quit)
        self.menu = None
        if "menu" in options:
            css = Gtk.CssProvider()
            css.load_from_data(f"menu, menuitem {{ background: {MENU_COLOUR}; color: {MENU_COLOUR}; }}".encode())
            Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css,
                                                     Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
            self.menu = Gtk.Menu()
            for i in range(4):
                item = Gtk.MenuItem(label=f"Item {i}")
                item.set_size_request(220, 50)
                self.menu.append(item)
            self.menu.show_all()
            self.menu.connect("popped-up", lambda *a: GLib.timeout_add(200, self.menu_up))
        self.drawn = False
        self.window.connect("map-event", lambda *a: GLib.timeout_add(300, self.mapped))
        self.set_tick(tick_ms)
        self.window.show_all()

    def mapped(self):
        gdk_window = self.window.get_window()
        if type(gdk_window).__name__ == "X11Window":
            say(f"xid {gdk_window.get_xid()}")
        say("ready")
        return False

    def menu_up(self):
        say("menu")
        return False

    def draw(self, widget, cr):
        c = self.colour
        cr.set_source_rgb(c.red, c.green, c.blue)
        cr.paint()
        shade = 0.2 + 0.6 * (self.ticks % 2)
        cr.set_source_rgb(shade, shade, shade)
        cr.rectangle(0, 0, 64, 64)
        cr.fill()
        return False

    def tick(self):
        self.ticks += 1
        self.area.queue_draw_area(0, 0, 64, 64)
        return True

    def set_tick(self, tick_ms):
        if self.tick_source:
            GLib.source_remove(self.tick_source)
            self.tick_source = 0
        if tick_ms > 0:
            self.tick_source = GLib.timeout_add(tick_ms, self.tick)

    def pressed(self, widget, event):
        say(f"click {event.x:.0f} {event.y:.0f} {event.button}")
        if self.menu and event.button == 1:
            self.menu.popup_at_pointer(event)
        return True

    def command(self, line):
        words = line.split()
        if not words:
            return False
        if words[0] == "move":
            self.window.move(int(words[1]), int(words[2]))
        elif words[0] == "resize":
            self.window.resize(int(words[1]), int(words[2]))
        elif words[0] == "colour":
            self.colour.parse(words[1])
            self.area.queue_draw()
        elif words[0] == "tick":
            self.set_tick(int(words[1]))
        elif words[0] == "menu" and self.menu:
            self.menu.popup_at_widget(self.area, Gdk.Gravity.CENTER, Gdk.Gravity.NORTH_WEST, None)
        elif words[0] == "quit":
            Gtk.main_quit()
        say(f"done {words[0]}")
        return False


def read_commands(window):
    for line in sys.stdin:
        GLib.idle_add(window.command, line.strip())
    GLib.idle_add(Gtk.main_quit)


def main():
    title, colour, width, height, tick_ms = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:6])
    window = TestWindow(title, colour, width, height, tick_ms, set(sys.argv[6:]))
    threading.Thread(target=read_commands, args=(window,), daemon=True).start()
    Gtk.main()


if __name__ == "__main__":
    main()
