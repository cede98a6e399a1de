#!/usr/bin/python3
# A file manager's adapter against the built host: the bundle is installed
# for a user of a scratch home, the host is started by D-Bus activation from
# the per-user service file on a bus of the test's own, and the adapter's
# menu provider is called with fake file infos as the file manager calls it.

import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

# Long enough that only a stuck host or adapter runs into it.
LONG_MS = 120000
HANG_S = 120


def outer(args):
    scratch = tempfile.mkdtemp(prefix="cm-adapter-")
    try:
        data = os.path.join(scratch, "data")
        copy = os.path.join(data, "halcyon", "contextual-menu-items", "HalcyonCM.plugin")
        shutil.copytree(args.bundle, copy)
        services = os.path.join(data, "dbus-1", "services")
        os.makedirs(services)
        with open(os.path.join(services, "com.vantor.HalcyonCM.service"), "w") as service:
            service.write("[D-BUS Service]\nName=com.vantor.HalcyonCM\nExec=%s/bin/halcyon-cm\n" % copy)
        env = dict(os.environ)
        env.update({
            "HOME": os.path.join(scratch, "home"),
            "XDG_DATA_HOME": data,
            "XDG_CONFIG_HOME": os.path.join(scratch, "config"),
            "XDG_CACHE_HOME": os.path.join(scratch, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(scratch, "runtime"),
            "QT_QPA_PLATFORM": "offscreen",
            # On a busy test machine nothing may run out of time by chance:
            # the host keeps its menus, lists within any budget and stays
            # up, and the adapter waits for it. The checks of idle time and
            # time-outs set short ones where they need them.
            "HALCYON_CM_IDLE_MS": str(LONG_MS),
            "HALCYON_CM_MENU_IDLE_MS": str(LONG_MS),
            "HALCYON_CM_BUDGET_MS": str(LONG_MS),
            "HALCYON_CM_ADAPTER_TIMEOUT_MS": str(LONG_MS),
            "HALCYON_CM_ADAPTER_START_TIMEOUT_MS": str(LONG_MS),
            "HALCYON_STANDIN_LOG": os.path.join(scratch, "calls.log"),
            "HALCYON_STANDIN_HOLD": os.path.join(scratch, "release-panel"),
            "CM_TEST_SCRATCH": scratch,
            "CM_TEST_ADAPTER": os.path.join(copy, "share", "%s-python" % ("thunarx" if args.adapter == "thunar" else "nautilus"),
                                            "extensions", "halcyon-cm-%s.py" % ("thunar" if args.adapter == "thunar" else "nautilus")),
        })
        env.pop("HALCYON_CM_ITEMS", None)
        for name in ("home", "config", "cache", "runtime"):
            os.makedirs(os.path.join(scratch, name), mode=0o700)
        command = ["dbus-run-session", "--", "/usr/bin/python3", os.path.abspath(__file__), "--inner",
                   "--adapter", args.adapter] + (["--stand-in"] if args.stand_in else [])
        return subprocess.call(command, env=env)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


class Checker:
    def __init__(self):
        self.failures = 0

    def check(self, condition, message):
        if not condition:
            self.failures += 1
            print("FAIL: " + message, flush=True)
        else:
            print("ok: " + message, flush=True)


def load_adapter(adapter_path):
    found = importlib.util.spec_from_file_location("adapter_under_test", adapter_path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def inner(args):
    import gi
    from gi.repository import GObject, Gio
    module = load_adapter(os.environ["CM_TEST_ADAPTER"])
    core = sys.modules["halcyon_cm_core"]
    if args.adapter == "nautilus":
        gi.require_version("Nautilus", "4.0")
        from gi.repository import Nautilus as fm
        provider = module.HalcyonCMMenuProvider()

        def items_for(files):
            return provider.get_file_items(files)

        def submenu_items(item):
            return item.props.menu.get_items() if item.props.menu else []
    else:
        gi.require_version("Thunarx", "3.0")
        from gi.repository import Thunarx as fm
        provider = module.HalcyonCMThunarProvider()

        def items_for(files):
            return provider.get_file_menu_items(None, files)

        def submenu_items(item):
            return item.props.menu.get_items() if item.props.menu else []

    class FakeFile(GObject.GObject, fm.FileInfo):
        def __init__(self, path):
            super().__init__()
            self._path = path

        def do_get_location(self):
            return Gio.File.new_for_path(self._path)

    def tree(items, depth=0):
        lines = []
        for item in items:
            label = item.props.label + ("" if item.props.sensitive else " (disabled)")
            lines.append("  " * depth + label)
            lines += tree(submenu_items(item), depth + 1)
        return lines

    scratch = os.environ["CM_TEST_SCRATCH"]
    work = os.path.join(scratch, "work")
    os.makedirs(work)
    archive = os.path.join(work, "sample.zip")
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("docs/readme_1.txt", b"hello\n")
        z.writestr("top.txt", b"top\n")

    c = Checker()
    items = items_for([FakeFile(archive)])
    lines = tree(items)
    print("\n".join(lines), flush=True)
    c.check(lines[:1] == ["Halcyon"], "the menu starts with Halcyon")
    wanted = ["  Archive", "    ZIP", "    TAR", "  Make Image", "  Extract", "  Extract To", "    Choose...",
              "    Recent", "    Favorites", "  Compress", "  Check For Updates...", "  Preferences...", "  Help",
              "sample.zip"]
    at = 0
    for line in wanted:
        found = lines.index(line, at) if line in lines[at:] else -1
        c.check(found >= 0, "shows %r in order" % line)
        at = found + 1 if found >= 0 else at
    c.check(not any(line.strip() == "-" for line in lines), "no separators")
    if args.stand_in:
        c.check("  Not an archive (disabled)" in lines, "the stand-in lists nothing")
    else:
        c.check("  docs" in lines and "    Extract docs" in lines and "    readme__1.txt" in lines,
                "the archive's tree, a folder's own item first, underscores kept")

    # The host is up now and answers the next menu too.
    c.check(tree(items_for([FakeFile(archive)])) == lines, "a running host answers the next menu alike")

    # Nothing selected that the host can use: no items, no wait.
    c.check(items_for([]) == [], "an empty selection gets nothing")

    if not args.stand_in:
        def find(items, label):
            for item in items:
                if item.props.label == label:
                    return item
                inner = find(submenu_items(item), label)
                if inner:
                    return inner
            return None

        wait_for = wait_until

        # Choosing an entry extracts it next to the archive, byte-identical.
        find(items_for([FakeFile(archive)]), "top.txt").activate()
        target = os.path.join(work, "top.txt")
        expected = subprocess.run(["unzip", "-p", archive, "top.txt"], capture_output=True).stdout
        c.check(wait_for(lambda: os.path.exists(target) and open(target, "rb").read() == expected),
                "an entry is extracted like unzip")
        # A folder through the item that stands for it.
        find(items_for([FakeFile(archive)]), "Extract docs").activate()
        readme = os.path.join(work, "docs", "readme_1.txt")
        c.check(wait_for(lambda: os.path.exists(readme) and open(readme, "rb").read() == b"hello\n"),
                "a folder is extracted through its own item")

        # The commands start their jobs.
        find(items_for([FakeFile(archive)]), "ZIP").activate()
        made = os.path.join(work, "sample.zip.zip")
        c.check(wait_for(lambda: os.path.exists(made) and zipfile.is_zipfile(made)
                         and zipfile.ZipFile(made).testzip() is None
                         and "sample.zip" in zipfile.ZipFile(made).namelist()), "Archive > ZIP makes an archive")
        find(items_for([FakeFile(archive)]), "GZIP Compressed TAR").activate()
        tarball = os.path.join(work, "sample.zip.tgz")
        c.check(wait_for(lambda: os.path.exists(tarball) and subprocess.run(
                    ["tar", "-tzf", tarball], capture_output=True, text=True).stdout.split() == ["sample.zip"]),
                "Archive > GZIP Compressed TAR makes an archive tar reads")
        find(items_for([FakeFile(archive)]), "GZIP").activate()
        compressed = os.path.join(work, "sample.zip.gz")
        c.check(wait_for(lambda: os.path.exists(compressed) and subprocess.run(
                    ["gzip", "-dc", compressed], capture_output=True).stdout == open(archive, "rb").read()),
                "Compress > GZIP compresses the file beside itself")
        # Hostile names show as plain text; choosing them writes nothing outside.
        hostile = os.path.join(work, "hostile", "bad.zip")
        os.makedirs(os.path.dirname(hostile))
        with zipfile.ZipFile(hostile, "w") as z:
            for name in ("../evil.txt", "/abs.txt", "ctl\x01name.txt", "ok.txt"):
                info = zipfile.ZipInfo(name)
                z.writestr(info, b"x")
        hostile_items = items_for([FakeFile(hostile)])
        labels = tree(hostile_items)
        print("\n".join(labels), flush=True)
        c.check(not any("\x01" in label for label in labels), "control characters never reach the menu")
        # One choice per menu, as in a file manager.
        chosen = 0
        for label in ("abs.txt", "ctl\ufffdname.txt", "Extract ..", "ok.txt"):
            entry = find(items_for([FakeFile(hostile)]), label)
            if entry is not None and entry.props.sensitive:
                entry.activate()
                chosen += 1
                # The host may still lose a choice when the same client's
                # next menu comes before the command has run: give it its turn.
                time.sleep(0.5)
        c.check(chosen >= 3, "every hostile entry could be chosen (%d)" % chosen)
        c.check(wait_for(lambda: os.path.exists(os.path.join(work, "hostile", "ok.txt"))), "the plain entry comes out")

    # A host asked to quit leaves once its jobs are done.
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync(core.BUS_NAME, core.OBJECT_PATH, core.INTERFACE, "Quit", None, None,
                  Gio.DBusCallFlags.NO_AUTO_START, LONG_MS, None)
    c.check(wait_until(lambda: not client_has_owner(bus, core.BUS_NAME)), "the host leaves when asked to")
    if not args.stand_in:
        c.check(not os.path.exists(os.path.join(work, "evil.txt")) and not os.path.exists("/abs.txt"),
                "nothing is written outside the archive's folder")

    # A hung host: one time-out, then the adapter leaves it alone.
    hung = subprocess.Popen(["/usr/bin/python3", "-c", HUNG_HOST])
    c.check(wait_until(lambda: client_has_owner(bus, core.BUS_NAME)), "a hung host owns the name")
    core.CALL_TIMEOUT_MS = 500
    first = time.monotonic()
    c.check(items_for([FakeFile(archive)]) == [], "a hung host gives no items")
    spent = time.monotonic() - first
    c.check(0.5 <= spent < HANG_S, "a hung host costs the adapter's time-out (%.2f s)" % spent)
    c.check(provider._client.paused(), "then the adapter pauses")
    counting = CountingBus(provider._client._connection())
    provider._client._bus = counting
    c.check(items_for([FakeFile(archive)]) == [] and counting.methods == [],
            "a paused adapter gives no items without asking (%s)" % counting.methods)
    hung.kill()
    return 1 if c.failures else 0


class CountingBus:
    """A bus connection that notes the methods called through it."""

    def __init__(self, bus):
        self._bus = bus
        self.methods = []

    def call_sync(self, *args):
        self.methods.append(args[3])
        return self._bus.call_sync(*args)

    def call(self, *args):
        self.methods.append(args[3])
        return self._bus.call(*args)


def wait_until(condition, seconds=HANG_S):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not condition():
        time.sleep(0.05)
    return condition()


def host_rules():
    """The host's lifetime rules, seen through the stand-in's call log."""
    sys.path.insert(0, os.path.dirname(os.environ["CM_TEST_ADAPTER"]))
    import halcyon_cm_core as core
    from gi.repository import GLib, Gio
    scratch = os.environ["CM_TEST_SCRATCH"]
    log = os.environ["HALCYON_STANDIN_LOG"]
    selection = os.path.join(scratch, "work", "x.txt")
    os.makedirs(os.path.dirname(selection))
    open(selection, "w").close()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    c = Checker()

    def calls():
        return [line.split("\t")[0] for line in open(log).read().splitlines()] if os.path.exists(log) else []

    wait_for = wait_until

    def call(method, signature, values, reply=None, timeout=LONG_MS):
        result = bus.call_sync(core.BUS_NAME, core.OBJECT_PATH, core.INTERFACE, method,
                               GLib.Variant(signature, values), GLib.VariantType(reply) if reply else None,
                               Gio.DBusCallFlags.NONE, timeout, None)
        return result.unpack() if result else None

    def open_menu(eager=True):
        return call("OpenMenu", "(asa{sv})", ([selection], {"eager": GLib.Variant("b", eager)}), "(ua(uusus))")

    def row(rows, title):
        return next(r for r in rows if r[2] == title)

    # Lazy: the top rows only, then a submenu on request.
    menu, rows = open_menu(eager=False)
    halcyon = row(rows, "Halcyon")
    c.check(all(r[1] == 0 for r in rows), "a lazy menu answers with its top items")
    children = call("Populate", "(uu)", (menu, halcyon[0]), "(a(uusus))")[0]
    c.check([r[2] for r in children][:2] == ["Archive", "Make Image"] and all(r[1] == halcyon[0] for r in children),
            "Populate answers the submenu's items")

    # The next menu of the same client ends the previous one.
    before = calls().count("DeleteKeyedDocuments")
    menu, rows = open_menu()
    c.check(calls().count("DeleteKeyedDocuments") == before + 1, "a client's next menu cleans up its last one")

    # Choose replies before the command's panel is done: the stand-in's
    # panel stays open until the test lets it go, so a Choose that waited
    # for it would run into its own time-out.
    call("Choose", "(uu)", (menu, row(rows, "Preferences...")[0]))
    c.check("ShowPreferences" not in calls(), "Choose replies while the command's panel is open")
    open(os.environ["HALCYON_STANDIN_HOLD"], "w").close()
    c.check(wait_for(lambda: "ShowPreferences" in calls()), "the chosen command runs")
    c.check(wait_for(lambda: calls()[-1] == "SaveDiskIcons" and calls()[-2] == "DeleteKeyedDocuments"),
            "the menu is cleaned up after the choice")

    # A client that goes away takes its menu with it.
    before = calls().count("DeleteKeyedDocuments")
    subprocess.run(["/usr/bin/python3", "-c",
                    "import sys; sys.path.insert(0, %r); import halcyon_cm_core as c; "
                    "assert c.HostClient().open_menu([%r])" % (os.path.dirname(core.__file__), selection)], check=True)
    c.check(wait_for(lambda: calls().count("DeleteKeyedDocuments") == before + 1), "a client's menu ends when it leaves the bus")

    # Idle times, short from here on: a host started anew by the next menu
    # reads them.
    bus.call_sync(core.BUS_NAME, core.OBJECT_PATH, core.INTERFACE, "Quit", None, None,
                  Gio.DBusCallFlags.NO_AUTO_START, LONG_MS, None)
    c.check(wait_for(lambda: not client_has_owner(bus, core.BUS_NAME)), "the host leaves when asked to")
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "UpdateActivationEnvironment",
                  GLib.Variant("(a{ss})", ({"HALCYON_CM_MENU_IDLE_MS": "300", "HALCYON_CM_IDLE_MS": "1000"},)),
                  None, Gio.DBusCallFlags.NONE, LONG_MS, None)

    # A menu nobody closes ends after its idle time.
    before = calls().count("DeleteKeyedDocuments")
    open_menu()
    c.check(wait_for(lambda: calls().count("DeleteKeyedDocuments") == before + 1), "an idle menu is cleaned up")

    # With nothing left to do the host leaves the bus.
    c.check(wait_for(lambda: not client_has_owner(bus, core.BUS_NAME)), "an idle host quits")
    return 1 if c.failures else 0


def client_has_owner(bus, name):
    from gi.repository import GLib, Gio
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, 2000, None)
    return reply.unpack()[0]


# Owns the host's name and never answers.
HUNG_HOST = """
import time
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
node = Gio.DBusNodeInfo.new_for_xml(
    '<node><interface name="com.vantor.HalcyonCM.Host"><method name="OpenMenu">'
    '<arg type="as" direction="in"/><arg type="a{sv}" direction="in"/>'
    '<arg type="u" direction="out"/><arg type="a(uusus)" direction="out"/></method></interface></node>')
# Calls wait for a main loop that never runs.
bus.register_object('/com/vantor/HalcyonCM', node.interfaces[0], lambda *a: None, None, None)
bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
              GLib.Variant('(su)', ('com.vantor.HalcyonCM', 4)), None, Gio.DBusCallFlags.NONE, 2000, None)
time.sleep(120)
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle")
    parser.add_argument("--adapter", choices=["nautilus", "thunar", "host"], required=True)
    parser.add_argument("--stand-in", action="store_true")
    parser.add_argument("--inner", action="store_true")
    args = parser.parse_args()
    if not args.inner:
        return outer(args)
    return host_rules() if args.adapter == "host" else inner(args)


if __name__ == "__main__":
    sys.exit(main())
