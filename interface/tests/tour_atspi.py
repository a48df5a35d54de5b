"""Reads and presses Tavrin's windows through AT-SPI, as a screen reader does.

Usage:
  tour_atspi.py names           one line per node of every window of the
                                application named "tavrin": depth, role, name
                                (tabs); nodes that are not showing are left out
  tour_atspi.py dump            the same with value, x, y, width, height and
                                actions
  tour_atspi.py press NAME [WINDOW]
                                doAction(0) on the first node named NAME
                                that has an action (in the window named
                                WINDOW); exits 2 when none has

Exits 1 when the application never appears (10 s).
"""

import sys
import time

import pyatspi

APP = "tavrin"


def find_app(seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == APP and app.childCount > 0:
                return app
        time.sleep(0.1)
    return None


def value_of(node):
    try:
        return str(node.queryValue().currentValue)
    except NotImplementedError:
        pass
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return ""


def actions_of(node):
    try:
        action = node.queryAction()
        return [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        return []


def extents_of(node):
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height
    except NotImplementedError:
        return 0, 0, 0, 0


def walk(node, depth, visit):
    if depth > 0 and not node.getState().contains(pyatspi.STATE_SHOWING):
        return
    visit(node, depth)
    for child in node:
        if child is not None:
            walk(child, depth + 1, visit)


def main():
    app = find_app(10)
    if app is None:
        print("no application", APP, flush=True)
        return 1
    command = sys.argv[1]
    clean = lambda s: s.replace("\t", " ").replace("\n", " ")
    if command == "names":
        for window in app:
            if window is not None:
                walk(window, 0, lambda node, depth: print(depth, node.getRoleName(), clean(node.name or ""),
                                                          sep="\t"))
        return 0
    if command == "dump":
        def show(node, depth):
            print(depth, node.getRoleName(), clean(node.name or ""), clean(value_of(node)),
                  *extents_of(node), ",".join(actions_of(node)), sep="\t")
        for window in app:
            if window is not None:
                walk(window, 0, show)
        return 0
    if command == "press":
        wanted = sys.argv[2]
        in_window = sys.argv[3] if len(sys.argv) > 3 else None
        found = []

        def look(node, depth):
            if not found and node.name == wanted and actions_of(node):
                found.append(node)
        for window in app:
            if window is not None and (in_window is None or window.name == in_window):
                walk(window, 0, look)
        if not found:
            return 2
        found[0].queryAction().doAction(0)
        return 0
    print("unknown command", command)
    return 64


sys.exit(main())
