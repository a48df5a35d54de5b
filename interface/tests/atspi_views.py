"""Reads the accessible trees of one process's windows through AT-SPI.

Usage: atspi_views.py PID [--until ROLE:NAME[:STATE]]... [--gone NAME]...
                        [--listen EVENT:NAME]...

Waits (up to 30 s) until every --until node is in a window of the
application whose process is PID (ROLE the AT-SPI role name, STATE a state
it must have, "showing" say), no showing node is named a --gone NAME and the
tree has settled (two whole reads in a row find the same nodes), then prints one line per node of every window: "node", depth, role, name,
value (the text or the number), states, and for a text its caret offset
and selection ("caret start end"), separated by tabs. Ends with the line
"done ok", or "done timeout" when the wait runs out (after printing what it
saw last).

With --listen it then prints "ready" and waits (up to 30 s) for each AT-SPI
event EVENT ("object:state-changed:showing", say) from a node named NAME,
printing "event", the event's type, the node's name, detail1 and the node's
text or value for each one heard, then "done ok" ("done missing" when one
never comes).
"""

import sys
import time

import pyatspi

PID = 0
UNTIL = []
GONE = []
LISTEN = []


def parse(argv):
    global PID
    PID = int(argv[0])
    args = argv[1:]
    while args:
        flag, spec = args[0], args[1]
        args = args[2:]
        if flag == "--until":
            parts = spec.split(":", 2)
            UNTIL.append((parts[0], parts[1], parts[2] if len(parts) > 2 else None))
        elif flag == "--gone":
            GONE.append(spec)
        elif flag == "--listen":
            LISTEN.append(tuple(spec.rsplit(":", 1)))


def value_of(node):
    try:
        return str(node.queryValue().currentValue)
    except NotImplementedError:
        pass
    try:
        return node.queryText().getText(0, -1).replace("\n", "\\n")
    except NotImplementedError:
        return ""


def caret_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return ""
    start, end = (text.getSelection(0) if text.getNSelections() > 0 else (0, 0))
    return "%d %d %d" % (text.caretOffset, start, end)


def actions_of(node):
    try:
        action = node.queryAction()
        return [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        return []


def states_of(node):
    return sorted(pyatspi.stateToString(s) for s in node.getState().getStates())


def walk(node, depth, out):
    """False when the tree changed while the node was read: its children are
    asked for one index at a time, each answered from the frame shown then."""
    try:
        out.append((depth, node.getRoleName(), node.name or "", value_of(node), states_of(node), caret_of(node)))
        count = node.childCount
        children = [node.getChildAtIndex(i) for i in range(count)]
        if node.childCount != count or any(child is None for child in children):
            return False
    except Exception:  # a node that went while it was read
        return False
    whole = True
    for child in children:
        whole = walk(child, depth + 1, out) and whole
    return whole


def application():
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == PID:
                return app
        except Exception:
            continue
    return None


def read():
    """The nodes of every window, and whether the read is whole."""
    app = application()
    out = []
    if app is None:
        return out, False
    whole = True
    for window in app:
        whole = window is not None and walk(window, 0, out) and whole
    return out, whole


def shape(nodes):
    """What two reads of a settled tree share: values may tick (a time)."""
    return [(depth, role, name, states) for depth, role, name, _, states, _ in nodes]


def satisfied(nodes):
    for role, name, state in UNTIL:
        if not any(r == role and n == name and (state is None or state in s) for _, r, n, _, s, _ in nodes):
            return False
    for name in GONE:
        if any(n == name and "showing" in s for _, _, n, _, s, _ in nodes):
            return False
    return True


def main():
    parse(sys.argv[1:])
    deadline = time.monotonic() + 30
    previous = None
    nodes, whole = read()
    while not (whole and satisfied(nodes) and shape(nodes) == previous) and time.monotonic() < deadline:
        previous = shape(nodes) if whole else None
        time.sleep(0.2)
        nodes, whole = read()
    for depth, role, name, value, states, caret in nodes:
        print("node", depth, role, name.replace("\n", "\\n"), value, ",".join(states), caret, sep="\t",
              flush=True)
    if not (whole and satisfied(nodes) and shape(nodes) == previous):
        for app in pyatspi.Registry.getDesktop(0):
            try:
                print("application", app.name, app.get_process_id(), file=sys.stderr)
            except Exception as e:
                print("application ?", e, file=sys.stderr)
        print("done", "timeout", sep="\t", flush=True)
        return 1
    if LISTEN:
        return listen()
    print("done", "ok", sep="\t", flush=True)
    return 0


def listen():
    from gi.repository import GLib

    waiting = list(LISTEN)
    loop = GLib.MainLoop()

    def on_event(event):
        try:
            name = event.source.name if event.source is not None else ""
        except Exception:
            return
        for want in list(waiting):
            if event.type.startswith(want[0]) and name == want[1]:
                print("event", event.type, name, event.detail1, value_of(event.source), sep="\t", flush=True)
                waiting.remove(want)
        if not waiting:
            loop.quit()

    for kind in {event for event, _ in LISTEN}:
        pyatspi.Registry.registerEventListener(on_event, kind)

    def ready():
        print("ready", flush=True)
        return False

    # The application learns of the listeners asynchronously: a round trip
    # to it after registering makes sure it has.
    application().name
    GLib.timeout_add(1500, ready)
    GLib.timeout_add(30000, loop.quit)
    loop.run()
    print("done", "missing" if waiting else "ok", sep="\t", flush=True)
    return 0 if not waiting else 1


if __name__ == "__main__":
    sys.exit(main())
