"""Reads and presses Tavrin's windows through AT-SPI, as a screen reader does.

Usage (after an optional "--app NAME", another application than tavrin):
  tour_atspi.py names           one line per showing node of every window of
                                the application named "tavrin": depth, role,
                                name (tabs)
  tour_atspi.py press NAME [WINDOW [ROLE [NTH]]]
                                doAction(0) (a press, or the focus for a
                                text input) on the first showing node named
                                NAME that has an action (in the window named
                                WINDOW, of that role, the NTH such node from
                                0 in the order of `names`); exits 2 when none
                                has; NAME "*" is any name
  tour_atspi.py texts           one line per showing text input: its name
                                and its text (tabs)
  tour_atspi.py labels          one line per showing static text: its text

Speaks the AT-SPI D-Bus interfaces directly and asks for a whole level of
the tree at once, so a busy application costs one round trip per level
rather than per node. Exits 1 when the application never appears (10 s).
"""

import sys
import time

from gi.repository import Gio, GLib

APP = "tavrin"
ACCESSIBLE = "org.a11y.atspi.Accessible"
STATE_SHOWING = 25


def a11y_connection():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(reply.unpack()[0], flags, None, None)


def call_all(conn, calls):
    """Runs (bus, path, interface, method, args) calls at once; their results
    (None for a failed call), in order."""
    results = [None] * len(calls)
    pending = [len(calls)]
    loop = GLib.MainLoop()

    def done(source, result, index):
        try:
            results[index] = source.call_finish(result).unpack()
        except GLib.Error:
            results[index] = None
        pending[0] -= 1
        if pending[0] == 0:
            loop.quit()

    for index, (bus, path, interface, method, args) in enumerate(calls):
        conn.call(bus, path, interface, method, args, None, Gio.DBusCallFlags.NONE, 10000, None, done, index)
    if calls:
        loop.run()
    return results


def name_calls(nodes):
    return [(b, p, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (ACCESSIBLE, "Name")))
            for b, p in nodes]


def find_app(conn, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        [apps] = call_all(conn, [("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", ACCESSIBLE,
                                  "GetChildren", None)])
        if apps:
            apps = apps[0]
            names = call_all(conn, name_calls(apps))
            for node, name in zip(apps, names):
                if name and name[0] == APP:
                    return node
        time.sleep(0.1)
    return None


def tree(conn, app, window_name=None):
    """The showing nodes under the application's windows, level by level:
    (depth, (bus, path), role, name)."""
    [windows] = call_all(conn, [(app[0], app[1], ACCESSIBLE, "GetChildren", None)])
    level = [tuple(w) for w in (windows[0] if windows else [])]
    depth = 0
    out = []
    while level:
        names = call_all(conn, name_calls(level))
        roles = call_all(conn, [(b, p, ACCESSIBLE, "GetRoleName", None) for b, p in level])
        states = call_all(conn, [(b, p, ACCESSIBLE, "GetState", None) for b, p in level])
        children = call_all(conn, [(b, p, ACCESSIBLE, "GetChildren", None) for b, p in level])
        following = []
        for node, name, role, state, kids in zip(level, names, roles, states, children):
            name = name[0] if name else ""
            if depth == 0 and window_name is not None and name != window_name:
                continue
            showing = state is not None and (state[0][0] >> STATE_SHOWING) & 1
            if depth > 0 and not showing:
                continue
            out.append((depth, node, role[0] if role else "", name))
            if kids:
                following.extend(tuple(k) for k in kids[0])
        level = following
        depth += 1
    return out


def main():
    global APP
    if len(sys.argv) > 2 and sys.argv[1] == "--app":
        APP = sys.argv[2]
        del sys.argv[1:3]
    conn = a11y_connection()
    app = find_app(conn, 10)
    if app is None:
        print("no application", APP, flush=True)
        return 1
    command = sys.argv[1]
    if command == "names":
        nodes = tree(conn, app)
        descriptions = call_all(conn, [(b, p, "org.freedesktop.DBus.Properties", "Get",
                                        GLib.Variant("(ss)", (ACCESSIBLE, "Description"))) for _, (b, p), _, _ in nodes])
        for (depth, _, role, name), description in zip(nodes, descriptions):
            print(depth, role, name.replace("\t", " ").replace("\n", " "), sep="\t")
            # A button named by its row shows its own text as well.
            description = description[0] if description else ""
            if role == "push button" and description and description != name:
                print(depth, role, description.replace("\t", " ").replace("\n", " "), sep="\t")
        return 0
    if command == "press":
        wanted = sys.argv[2]
        window = sys.argv[3] if len(sys.argv) > 3 else None
        role_wanted = sys.argv[4] if len(sys.argv) > 4 else None
        skip = int(sys.argv[5]) if len(sys.argv) > 5 else 0
        nodes = tree(conn, app, window)
        # A control named by its row is found by its own text too, which
        # a screen reader reads as its description.
        descriptions = call_all(conn, [(b, p, "org.freedesktop.DBus.Properties", "Get",
                                        GLib.Variant("(ss)", (ACCESSIBLE, "Description"))) for _, (b, p), _, _ in nodes])
        for (_, (bus, path), role, name), description in zip(nodes, descriptions):
            description = description[0] if description else ""
            if (wanted != "*" and name != wanted and description != wanted) or \
                    (role_wanted is not None and role != role_wanted):
                continue
            if skip > 0:
                skip -= 1
                continue
            [pressed] = call_all(conn, [(bus, path, "org.a11y.atspi.Action", "DoAction", GLib.Variant("(i)", (0,)))])
            if pressed and pressed[0]:
                return 0
        return 2
    if command == "texts":
        inputs = [(node, name) for _, node, role, name in tree(conn, app) if role == "text"]
        texts = call_all(conn, [(b, p, "org.a11y.atspi.Text", "GetText", GLib.Variant("(ii)", (0, -1)))
                                for (b, p), _ in inputs])
        for (_, name), text in zip(inputs, texts):
            print(name.replace("\t", " "), (text[0] if text else "").replace("\t", " ").replace("\n", " "), sep="\t")
        return 0
    if command == "labels":
        labels = [node for _, node, role, _ in tree(conn, app) if role == "label"]
        texts = call_all(conn, [(b, p, "org.a11y.atspi.Text", "GetText", GLib.Variant("(ii)", (0, -1)))
                                for b, p in labels])
        for text in texts:
            if text:
                print(text[0].replace("\n", " "))
        return 0
    print("unknown command", command)
    return 64


sys.exit(main())
