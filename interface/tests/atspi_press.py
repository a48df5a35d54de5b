"""Finds a window through AT-SPI as a screen reader does and presses a node.

Usage: atspi_press.py WINDOW_TITLE NODE_NAME

Waits (up to 20 s) for a window named WINDOW_TITLE that shows a node named
NODE_NAME, prints "window", its role, states and extents on the desktop
(x, y, width, height), then one line per node ("node", depth, role, name,
states, actions), presses NODE_NAME with its first action and prints
"pressed" and the action's name. Exits 1 when the window or the node never
appears.
"""

import sys
import time

import pyatspi

from atspi_views import actions_of, states_of

TITLE, NAME = sys.argv[1], sys.argv[2]


def nodes(node, depth, out):
    out.append((depth, node))
    for child in node:
        if child is not None:
            nodes(child, depth + 1, out)
    return out


def find(seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            for window in app or []:
                if window is None or window.name != TITLE:
                    continue
                found = nodes(window, 0, [])
                if any(n.name == NAME and "showing" in states_of(n) for _, n in found):
                    return window, found
        time.sleep(0.1)
    return None, []


def main():
    window, found = find(20)
    if window is None:
        print("no window", TITLE, "with", NAME, flush=True)
        return 1
    box = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    print("window", window.getRoleName(), ",".join(states_of(window)), box.x, box.y, box.width, box.height,
          sep="\t", flush=True)
    target = None
    for depth, node in found[1:]:
        print("node", depth, node.getRoleName(), node.name, ",".join(states_of(node)), ",".join(actions_of(node)),
              sep="\t", flush=True)
        if node.name == NAME:
            target = node
    action = target.queryAction()
    action.doAction(0)
    print("pressed", action.getName(0), sep="\t", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
