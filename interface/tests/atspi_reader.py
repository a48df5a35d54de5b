"""Reads a window's accessible tree through AT-SPI as a screen reader does.

Usage: atspi_reader.py WINDOW_TITLE

Prints one line per node of the window ("node", depth, role, name, value,
states, actions, separated by tabs), then presses the button "Next" with
doAction and reports the focus event that follows ("focus", name), toggles
the switch "Launch at login" and reports the state and value changes that
follow ("checked", name, 0 or 1; "value", name, number). Exits 1 when the
window never appears.
"""

import sys
import time

import pyatspi
from gi.repository import GLib

from atspi_views import actions_of, states_of, value_of

TITLE = sys.argv[1]


def find_window(seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            for window in app:
                if window is not None and window.name == TITLE:
                    return app, window
        time.sleep(0.1)
    return None, None


def dump(node, depth, found):
    print("node", depth, node.getRoleName(), node.name, value_of(node), ",".join(states_of(node)),
          ",".join(actions_of(node)), sep="\t", flush=True)
    found[node.name] = node
    for child in node:
        if child is not None:
            dump(child, depth + 1, found)


def main():
    app, window = find_window(10)
    if window is None:
        print("no window", TITLE, flush=True)
        return 1
    print("parent", window.parent == app, window.getIndexInParent() >= 0, sep="\t", flush=True)
    found = {}
    dump(window, 0, found)

    seen = {"focus": False, "checked": False, "value": False}
    loop = GLib.MainLoop()

    def on_event(event):
        name = event.source.name if event.source is not None else ""
        if event.type.startswith("object:state-changed:focused") and event.detail1 == 1:
            print("focus", name, sep="\t", flush=True)
            seen["focus"] = True
            GLib.timeout_add(200, toggle)
        elif event.type.startswith("object:state-changed:checked") and name == "Launch at login":
            print("checked", name, event.detail1, sep="\t", flush=True)
            seen["checked"] = True
        elif event.type.startswith("object:property-change:accessible-value"):
            print("value", name, value_of(event.source), sep="\t", flush=True)
            seen["value"] = True
        if seen["focus"] and seen["checked"] and seen["value"]:
            loop.quit()

    def press():
        found["Next"].queryAction().doAction(0)
        return False

    def toggle():
        found["Launch at login"].queryAction().doAction(0)
        return False

    for kind in ("object:state-changed:focused", "object:state-changed:checked",
                 "object:property-change:accessible-value"):
        pyatspi.Registry.registerEventListener(on_event, kind)
    # The application learns of the listeners asynchronously.
    GLib.timeout_add(1500, press)
    GLib.timeout_add(10000, loop.quit)
    loop.run()
    return 0


sys.exit(main())
