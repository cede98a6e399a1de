#!/usr/bin/python3
# A file manager's adapter against the built host: the bundle is installed
# for a user of a scratch home (with the build folder hidden, where asked),
# the host is started by D-Bus activation from the per-user service file on
# a bus of the test's own, and the adapter's menu provider is called with
# fake file infos as the file manager calls it.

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
        # The desktop's web browser: notes the page it was given.
        opener = os.path.join(scratch, "open-page")
        with open(opener, "w") as script:
            script.write("#!/bin/sh\nprintf '%%s' \"$1\" > %s/page-opened\n" % scratch)
        os.chmod(opener, 0o755)
        os.makedirs(os.path.join(data, "applications"))
        with open(os.path.join(data, "applications", "halcyon-test-browser.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Browser\nExec=%s %%f\n" % opener)
        with open(os.path.join(scratch, "config", "mimeapps.list"), "w") as defaults:
            defaults.write("[Default Applications]\ntext/html=halcyon-test-browser.desktop\n")
        command = ["dbus-run-session", "--", "/usr/bin/python3", os.path.abspath(__file__), "--inner",
                   "--adapter", args.adapter] + (["--stand-in"] if args.stand_in else [])
        if args.hide_build:
            # The installed copy must not need the build: an empty folder
            # takes the build's place, seen by this run alone.
            hide = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
            command = hide + ["--", "sh", "-c", 'mount -t tmpfs -o size=1m hidden "$0" && exec "$@"',
                              os.path.abspath(args.hide_build)] + command
        display = None
        if args.adapter == "thunar":
            # Thunar's own menu items are GTK widgets: they need a display.
            display, env["DISPLAY"] = start_display()
            env.pop("WAYLAND_DISPLAY", None)
        try:
            return subprocess.call(command, env=env)
        finally:
            if display:
                display.terminate()
                display.wait()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def start_display():
    """An X server of the test's own: (its process, its display name)."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "640x480x24"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as answer:
        number = answer.readline().strip()
    return server, ":" + number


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
    from gi.repository import GObject, Gio, GLib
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
        if args.adapter == "thunar":
            greyed_in_thunar(c, items_for, FakeFile, archive, ["Not an archive"])
    else:
        c.check("  docs" in lines and "    Extract docs" in lines and "    readme__1.txt" in lines,
                "the archive's tree, a folder's own item first, underscores kept")

    # The host is up now and answers the next menu too.
    core._last_menu = None
    c.check(tree(items_for([FakeFile(archive)])) == lines, "a running host answers the next menu alike")
    # Asked again at once for the same selection, as Thunar asks three times
    # for one menu: the same menu again, without asking the host.
    reuse = core.REUSE_S
    core.REUSE_S = HANG_S
    counting = CountingBus(provider._client._connection())
    provider._client._bus = counting
    c.check(tree(items_for([FakeFile(archive)])) == lines and tree(items_for([FakeFile(archive)])) == lines
            and counting.methods.count("OpenMenu") <= 1,
            "the same selection asked again at once is answered without the host (%s)" % counting.methods)
    provider._client._bus = counting._bus
    core.REUSE_S = reuse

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
        c.check(chosen >= 3, "every hostile entry could be chosen (%d)" % chosen)
        c.check(wait_for(lambda: os.path.exists(os.path.join(work, "hostile", "ok.txt"))), "the plain entry comes out")

        too_many(c, items_for, FakeFile, tree, work)
        if args.adapter == "thunar":
            image = os.path.join(work, "disk.iso")
            with open(image, "wb") as out:
                out.write(b"\0" * 40000)
            greyed_in_thunar(c, items_for, FakeFile, image, ["Disk images are not listed in this menu"])
        not_utf8(c, items_for, FakeFile, tree, find, wait_for, work)
        default_iso(c, items_for, FakeFile, find, wait_for, work)

        # Help opens the plug-in's page in the desktop's browser.
        find(items_for([FakeFile(archive)]), "Help").activate()
        noted = os.path.join(os.environ["CM_TEST_SCRATCH"], "page-opened")
        c.check(wait_for(lambda: os.path.exists(noted) and open(noted).read().endswith("/HalcyonCMHelp.html")),
                "Help opens the help page")
        c.check(os.path.exists(open(noted).read()) if os.path.exists(noted) else False, "the page is there")

        killed_job(c, items_for, FakeFile, find, wait_for, work)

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
    # The pause holds for the whole file manager: Thunar makes a provider
    # object per window, and a new one does not ask the hung host either.
    other = module.HalcyonCMThunarProvider() if args.adapter == "thunar" else module.HalcyonCMMenuProvider()
    other._client._bus = CountingBus(other._client._connection())
    other_items = (other.get_file_menu_items(None, [FakeFile(archive)]) if args.adapter == "thunar"
                   else other.get_file_items([FakeFile(archive)]))
    c.check(other_items == [] and other._client._bus.methods == [],
            "a new provider object pauses too (%s)" % other._client._bus.methods)
    hung.kill()
    c.check(wait_until(lambda: not client_has_owner(bus, core.BUS_NAME)), "the hung host is gone")
    core.CALL_TIMEOUT_MS = LONG_MS
    broken_install(c, items_for, FakeFile, tree, provider, bus, archive)
    return 1 if c.failures else 0


def broken_install(c, items_for, FakeFile, tree, provider, bus, archive):
    """A library of the installed bundle deleted: the menu shows the one
    disabled item that says Halcyon cannot start, and why is logged. One
    the plug-in needs: the host answers with the item. One the host needs:
    the host cannot start, and the adapter shows the item and pauses."""
    import contextlib
    import io
    from gi.repository import Gio
    core = sys.modules["halcyon_cm_core"]
    notice = [core.CANNOT_START + " (disabled)"]
    copy = os.environ["CM_TEST_ADAPTER"]
    for _ in range(4):
        copy = os.path.dirname(copy)
    aside = os.path.join(os.environ["CM_TEST_SCRATCH"], "aside.so")
    core._paused_until = 0
    core._last_menu = None

    def quit_host():
        bus.call_sync(core.BUS_NAME, core.OBJECT_PATH, core.INTERFACE, "Quit", None, None,
                      Gio.DBusCallFlags.NO_AUTO_START, LONG_MS, None)
        return wait_until(lambda: not client_has_owner(bus, core.BUS_NAME))

    plugin_only = os.path.join(copy, "lib", "libVantorFoundation.so")
    shutil.move(plugin_only, aside)
    lines = tree(items_for([FakeFile(archive)]))
    c.check(lines == notice, "a plug-in library deleted: the host answers with the notice alone (%r)" % lines)
    printed = subprocess.run([os.path.join(copy, "bin", "halcyon-cm"), "--print-menu", archive], capture_output=True,
                             text=True, env=dict(os.environ, HALCYON_CM_ITEMS=os.path.dirname(copy)))
    c.check(printed.stdout.splitlines()[-1:] == notice and "libVantorFoundation.so" in printed.stderr,
            "the host says why in its log: %r" % printed.stderr)
    c.check(quit_host(), "that host leaves when asked to")
    shutil.move(aside, plugin_only)
    core._last_menu = None

    host_library = os.path.join(copy, "lib", "libHalcyonCMHostApi.so")
    shutil.move(host_library, aside)
    logged = io.StringIO()
    with contextlib.redirect_stderr(logged):
        lines = tree(items_for([FakeFile(archive)]))
    c.check(lines == notice, "a host library deleted: the adapter shows the notice (%r)" % lines)
    c.check("halcyon-cm" in logged.getvalue() and "127" in logged.getvalue(),
            "the adapter logs why: %r" % logged.getvalue())
    c.check(provider._client.paused(), "then pauses")
    counting = CountingBus(provider._client._connection())
    provider._client._bus = counting
    c.check(tree(items_for([FakeFile(archive)])) == notice and counting.methods == [],
            "and shows the notice without starting the host again (%s)" % counting.methods)
    provider._client._bus = counting._bus
    shutil.move(aside, host_library)
    core._paused_until = 0
    core._last_menu = None
    lines = tree(items_for([FakeFile(archive)]))
    c.check(lines[:1] == ["Halcyon"], "the library back, the menu is whole again")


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


def greyed_in_thunar(c, items_for, FakeFile, path, notices):
    """Thunar makes a GTK menu item of its own for each item an extension
    gives it, live whatever the item says; the adapter greys those made from
    its notices. Here the menu is made as Thunar makes it, and shown."""
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import GLib, Gtk
    core = sys.modules["halcyon_cm_core"]
    core._last_menu = None
    items = items_for([FakeFile(path)])
    made = []

    def make(items, menu):
        for item in items:
            widget = Gtk.MenuItem(label=item.props.label)
            made.append(widget)
            menu.append(widget)
            if item.props.menu is not None:
                submenu = Gtk.Menu()
                widget.set_submenu(submenu)
                make(item.props.menu.get_items(), submenu)

    menu = Gtk.Menu()
    make(items, menu)
    menu.show_all()
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)
    greyed = [widget.get_label() for widget in made if not widget.get_sensitive()]
    c.check(greyed == notices and len(made) > len(notices),
            "Thunar's items for the notices are greyed, the others not: %r of %d" % (greyed, len(made)))


def too_many(c, items_for, FakeFile, tree, work):
    """A 620 KB tar.gz of 100,000 entries and a ZIP of 100,000 entries whose
    end record says 3 get the notice: the listing stops at the file
    manager's limit (the budget is out of reach here, HALCYON_CM_BUDGET_MS)."""
    import io
    import tarfile
    folder = os.path.join(work, "big")
    os.makedirs(folder)
    tarball = os.path.join(folder, "many.tar.gz")
    with tarfile.open(tarball, "w:gz") as archive:
        for i in range(100000):
            archive.addfile(tarfile.TarInfo("d%02d/f%06d" % (i % 100, i)))
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as z:
        for i in range(100000):
            z.writestr("f%06d" % i, b"")
    understated = bytearray(data.getvalue())
    end = understated.rfind(b"PK\x05\x06")
    understated[end + 8:end + 12] = (3).to_bytes(2, "little") * 2
    zipped = os.path.join(folder, "understated.zip")
    with open(zipped, "wb") as out:
        out.write(understated)
    for path in (tarball, zipped):
        lines = tree(items_for([FakeFile(path)]))
        name = os.path.basename(path)
        at = lines.index(name) if name in lines else -1
        c.check(at >= 0 and lines[at + 1:at + 2] == ["  Too many entries to list in this menu (disabled)"],
                "%s gets the notice: %r" % (name, lines[at:at + 3]))


def not_utf8(c, items_for, FakeFile, tree, find, wait_for, work):
    """Names that are not UTF-8 among others: the menu stays whole, and such
    files are extracted, compressed and archived beside themselves under
    their own bytes."""
    folder = os.path.join(os.fsencode(work), b"odd")
    os.makedirs(folder)
    latin = os.path.join(folder, b"caf\xe9.zip")
    with open(latin, "wb") as raw, zipfile.ZipFile(raw, "w") as z:
        z.writestr("inside.txt", b"inside\n")
        z.writestr("dir/x.txt", b"x\n")
    note = os.path.join(folder, b"not\xe9.txt")
    with open(note, "wb") as out:
        out.write(b"a name in Latin-1\n")
    plain = os.path.join(folder, b"plain.txt")
    open(plain, "wb").close()

    def files(*paths):
        return [FakeFile(os.fsdecode(path)) for path in paths]

    lines = tree(items_for(files(plain, latin, note)))
    print("\n".join(lines), flush=True)
    c.check(lines[:1] == ["Halcyon"] and "  Extract" in lines and "  Compress" in lines,
            "a selection with names that are not UTF-8 keeps Halcyon's items")
    c.check("caf\u00e9.zip" in lines and "  inside.txt" in lines, "the archive shows under its name and lists")

    find(items_for(files(latin)), "Extract").activate()
    extracted = os.path.join(folder, b"caf\xe9")
    c.check(wait_for(lambda: os.path.exists(os.path.join(extracted, b"dir", b"x.txt"))
                     and open(os.path.join(extracted, b"inside.txt"), "rb").read() == b"inside\n"),
            "Extract puts the entries in a folder named with the archive's own bytes")
    find(items_for(files(note)), "GZIP").activate()
    compressed = note + b".gz"
    c.check(wait_for(lambda: os.path.exists(compressed) and subprocess.run(
                [b"gzip", b"-dc", compressed], capture_output=True).stdout == open(note, "rb").read()),
            "Compress > GZIP writes NAME.gz with the file's own bytes")
    # Archived under the names' own bytes, as zip and tar store them: the
    # chosen item's, and those of the items in a chosen folder.
    box = os.path.join(folder, b"box")
    os.makedirs(os.path.join(box, b"d\xe9ep"))
    with open(os.path.join(box, b"d\xe9ep", b"in\xe9.txt"), "wb") as out:
        out.write(b"inside a folder\n")
    for label, made in (("ZIP", note + b".zip"), ("TAR", note + b".tar")):
        find(items_for(files(note)), label).activate()
        c.check(wait_for(lambda: os.path.exists(made)), "Archive > %s is made" % label)
    find(items_for(files(box)), "ZIP").activate()
    c.check(wait_for(lambda: os.path.exists(box + b".zip")), "Archive > ZIP of a folder is made")
    # A folder whose own name is not UTF-8 goes in under that name.
    deep = os.path.join(box, b"d\xe9ep")
    for label, made in (("ZIP", deep + b".zip"), ("TAR", deep + b".tar")):
        find(items_for(files(deep)), label).activate()
        c.check(wait_for(lambda: os.path.exists(made)), "Archive > %s of a folder named in Latin-1 is made" % label)

    def unpacked(command, archive):
        out = os.path.join(os.fsencode(work), b"unpacked", os.path.basename(archive))
        os.makedirs(out)
        subprocess.run(command + [archive], cwd=out, capture_output=True)
        found = []
        for top, dirs, names in os.walk(out):
            found += [os.path.relpath(os.path.join(top, n), out) for n in names]
        return found
    c.check(unpacked(["unzip", "-q"], note + b".zip") == [b"not\xe9.txt"], "unzip gives the file its own name")
    c.check(unpacked(["tar", "-xf"], note + b".tar") == [b"not\xe9.txt"], "tar gives the file its own name")
    c.check(unpacked(["unzip", "-q"], box + b".zip") == [b"box/d\xe9ep/in\xe9.txt"],
            "unzip gives the items of a folder their own names")
    for command, made in ((["unzip", "-q"], deep + b".zip"), (["tar", "-xf"], deep + b".tar")):
        out = os.path.join(os.fsencode(work), b"unpacked", os.path.basename(made))
        c.check(unpacked(command, made) == [b"d\xe9ep/in\xe9.txt"]
                and open(os.path.join(out, b"d\xe9ep", b"in\xe9.txt"), "rb").read() == b"inside a folder\n",
                "%s gives the folder its own name and its file its bytes" % command[0])
    c.check(sorted(os.listdir(box)) == [b"d\xe9ep", b"d\xe9ep.tar", b"d\xe9ep.zip"],
            "the folder's archives lie beside it, and nothing else: %r" % sorted(os.listdir(box)))
    c.check(wait_for(lambda: not [n for n in os.listdir(folder) if n.startswith(b".Halcyon-")]),
            "no work folder is left")
    c.check(sorted(os.listdir(folder)) == sorted([b"box", b"box.zip", b"caf\xe9", b"caf\xe9.zip", b"not\xe9.txt",
                                                  b"not\xe9.txt.gz", b"not\xe9.txt.tar", b"not\xe9.txt.zip",
                                                  b"plain.txt"]),
            "nothing else changed: %r" % sorted(os.listdir(folder)))


def default_iso(c, items_for, FakeFile, find, wait_for, work):
    """Make Image > ISO Disk Image with the default settings makes an image
    that xorriso and 7z read."""
    where = os.path.join(work, "image")
    os.makedirs(os.path.join(where, "Photos", "deep"))
    with open(os.path.join(where, "Photos", "deep", "c.txt"), "wb") as out:
        out.write(b"gamma\n")
    find(items_for([FakeFile(os.path.join(where, "Photos"))]), "ISO Disk Image").activate()
    image = os.path.join(where, "Photos.iso")
    c.check(wait_for(lambda: os.path.exists(image) and not [n for n in os.listdir(where) if n.startswith(".Halcyon-")],
                     120), "the default ISO settings make an image")
    out = os.path.join(work, "image-out")
    xorriso = subprocess.run(["xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", out],
                             capture_output=True)
    extracted = os.path.join(out, "Photos", "deep", "c.txt")
    c.check(xorriso.returncode == 0 and os.path.exists(extracted) and open(extracted, "rb").read() == b"gamma\n",
            "xorriso reads it")
    listing = subprocess.run(["7z", "l", image], capture_output=True, text=True)
    c.check(listing.returncode == 0 and "c.txt" in listing.stdout, "7z reads it")


def killed_job(c, items_for, FakeFile, find, wait_for, work):
    """A host killed during a job leaves its work folder; the next start of
    the host removes it."""
    from gi.repository import GLib, Gio
    import signal
    folder = os.path.join(work, "killed")
    os.makedirs(folder)
    source = os.path.join(folder, "secret.txt")
    with open(source, "wb") as out:
        out.write(b"s" * 100000)
    locked = os.path.join(folder, "locked.zip")
    subprocess.run(["zip", "-q", "-j", "-P", "secret", locked, source], check=True)
    os.remove(source)
    core = sys.modules["halcyon_cm_core"]
    # The extraction waits for its password with its work folder made.
    find(items_for([FakeFile(locked)]), "Extract").activate()

    def work_folders():
        return [n for n in os.listdir(folder) if n.startswith(".Halcyon-")]
    c.check(wait_for(lambda: work_folders() != []), "the job works in a hidden folder")

    # The host notes a folder in its journal just after making it: killed
    # in between, it would leave one that no later host knows of.
    def journaled():
        names = [b"own R " + os.fsencode(n).hex().encode() + b" " for n in work_folders()]
        for root, _, files in os.walk(os.path.join(os.environ["CM_TEST_SCRATCH"], "cache")):
            for name in files:
                try:
                    with open(os.path.join(root, name), "rb") as journal:
                        text = journal.read()
                except OSError:
                    continue
                if names and all(n in text for n in names):
                    return True
        return False
    c.check(wait_for(journaled), "the host notes it in its journal")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    pid = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", GLib.Variant("(s)", (core.BUS_NAME,)),
                        GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, LONG_MS, None).unpack()[0]
    os.kill(pid, signal.SIGKILL)
    c.check(wait_for(lambda: not client_has_owner(bus, core.BUS_NAME)), "the host is gone")
    c.check(work_folders() != [], "its work folder stayed")
    items_for([FakeFile(locked)])
    c.check(wait_for(lambda: work_folders() == []), "the next host removes it")
    c.check(sorted(os.listdir(folder)) == ["locked.zip"], "and nothing else")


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
        return call("OpenMenu", "(aaya{sv})", ([os.fsencode(selection)], {"eager": GLib.Variant("b", eager)}),
                    "(ua(uusus))")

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
                    "assert c.HostClient().open_menu([%r])" % (os.path.dirname(core.__file__), os.fsencode(selection))],
                   check=True)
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

    leftovers_in_background(c, bus, core, open_menu, wait_for)
    return 1 if c.failures else 0


def leftovers_in_background(c, bus, core, open_menu, wait_for):
    """The work folder of a killed host, however large, is removed while
    the next host serves menus: held back here until the test lets it go."""
    from gi.repository import GLib, Gio
    scratch = os.environ["CM_TEST_SCRATCH"]
    left = os.path.join(scratch, "work", ".Halcyon-k1lled")
    os.makedirs(os.path.join(left, "deep"))
    for i in range(50):
        open(os.path.join(left, "deep", "part%d" % i), "wb").close()
    # The journal of a process that has ended: the folder's identity, then its path.
    stat = subprocess.run(["stat", "-c", "%i %.9W", left], capture_output=True, text=True, check=True).stdout.split()
    born_seconds, born_nanoseconds = (stat[1].split(".") + ["0"])[:2]
    st = os.stat(left)
    device = (os.major(st.st_dev) << 32) | os.minor(st.st_dev)
    journals = os.path.join(os.environ["XDG_CACHE_HOME"], "Halcyon", ".temp", "jobs")
    os.makedirs(journals, exist_ok=True)
    journal = os.path.join(journals, "99999999-1")
    with open(journal, "w") as out:
        out.write("%d %s %s %d %s\n" % (device, stat[0], born_seconds, int(born_nanoseconds), os.fsencode(left).hex()))
    gate = os.path.join(scratch, "leftovers-gate")
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "UpdateActivationEnvironment",
                  GLib.Variant("(a{ss})", ({"HALCYON_CM_LEFTOVERS_GATE": gate, "HALCYON_CM_IDLE_MS": str(LONG_MS)},)),
                  None, Gio.DBusCallFlags.NONE, LONG_MS, None)
    menu, rows = open_menu()
    c.check(menu != 0 and os.path.exists(os.path.join(left, "deep", "part49")),
            "a new host serves its first menu before the leftover work folder is gone")
    open(gate, "w").close()
    c.check(wait_for(lambda: not os.path.exists(left) and not os.path.exists(journal)),
            "then the folder goes, and its journal")
    c.check(os.path.isdir(os.path.join(scratch, "work")), "and nothing beside it")


def client_has_owner(bus, name):
    from gi.repository import GLib, Gio
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, LONG_MS, None)
    return reply.unpack()[0]


# Owns the host's name and never answers.
HUNG_HOST = """
import time
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
node = Gio.DBusNodeInfo.new_for_xml(
    '<node><interface name="com.vantor.HalcyonCM.Host"><method name="OpenMenu">'
    '<arg type="aay" direction="in"/><arg type="a{sv}" direction="in"/>'
    '<arg type="u" direction="out"/><arg type="a(uusus)" direction="out"/></method></interface></node>')
# Calls wait for a main loop that never runs.
bus.register_object('/com/vantor/HalcyonCM', node.interfaces[0], lambda *a: None, None, None)
bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
              GLib.Variant('(su)', ('com.vantor.HalcyonCM', 4)), None, Gio.DBusCallFlags.NONE, 120000, None)
time.sleep(120)
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle")
    parser.add_argument("--adapter", choices=["nautilus", "thunar", "host"], required=True)
    parser.add_argument("--stand-in", action="store_true")
    parser.add_argument("--hide-build", help="a build folder the installed bundle must run without")
    parser.add_argument("--inner", action="store_true")
    args = parser.parse_args()
    if not args.inner:
        return outer(args)
    return host_rules() if args.adapter == "host" else inner(args)


if __name__ == "__main__":
    sys.exit(main())
