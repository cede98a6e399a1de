# The part of Halcyon's file-manager adapters that talks to the host
# halcyon-cm over the session bus. File managers call their menu providers on
# their own main thread, so every call here is short: a host that does not
# answer in time costs one time-out, then the adapter leaves it alone for a
# while and the menu opens without it. The pause holds for the whole file
# manager, however many provider objects it makes (Thunar makes one per
# window). Paths travel as bytes: a Linux file name need not be UTF-8.

import os
import sys
import time

from gi.repository import Gio, GLib

BUS_NAME = "com.vantor.HalcyonCM"
OBJECT_PATH = "/com/vantor/HalcyonCM"
INTERFACE = "com.vantor.HalcyonCM.Host"

# A menu within the host's budget comes back well inside this.
CALL_TIMEOUT_MS = int(os.environ.get("HALCYON_CM_ADAPTER_TIMEOUT_MS", "1500"))
# A host just started by the bus may take longer once.
START_TIMEOUT_MS = int(os.environ.get("HALCYON_CM_ADAPTER_START_TIMEOUT_MS", "5000"))
PAUSE_AFTER_HANG_S = float(os.environ.get("HALCYON_CM_ADAPTER_PAUSE_S", "60"))
# Set: every file manager lists this many entries of an archive (benchmarks).
MAX_ENTRIES_OVERRIDE = int(os.environ.get("HALCYON_CM_ADAPTER_MAX_ENTRIES", "0"))

SUBMENU, SEPARATOR, DISABLED, CHOOSABLE = 1, 2, 4, 8

# What a menu shows when the host cannot start (a library of the installed
# bundle deleted or damaged): the words the host uses for a plug-in that
# does not load.
CANNOT_START = "Halcyon cannot start: reinstall it with PluginInstaller"


# The end of the pause after a hung host or one that cannot start, for
# every client of the process; and in the second case why, meanwhile.
_paused_until = 0.0
_cannot_start = None

# Thunar asks its providers three times for one context menu: the same
# selection asked again at once is answered from the host's last menu,
# which is still open (the last one this process opened), with new items:
# the file manager frees those it was given. (selection, until, (menu id,
# rows)), or None.
REUSE_S = 1.0
_last_menu = None


def _log(message):
    # The file manager's standard error goes to the session's log; the
    # system log keeps it where that goes nowhere.
    import syslog
    sys.stderr.write("halcyon-cm adapter: %s\n" % message)
    syslog.openlog("halcyon-cm-adapter", 0, syslog.LOG_USER)
    syslog.syslog(syslog.LOG_ERR, message)


def _failed_to_start(error):
    # The bus daemon's answer when the program it started for the name
    # exited, died or could not be run.
    name = Gio.DBusError.get_remote_error(error) if Gio.DBusError.is_remote_error(error) else None
    return bool(name) and name.startswith("org.freedesktop.DBus.Error.Spawn.")


def _cannot_start_menu():
    return (0, [(1, 0, CANNOT_START, DISABLED, "")])


_OPEN_MENU_REPLY = GLib.VariantType("(ua(uusus))")


def _rows(variant):
    # Read field by field: GLib.Variant.unpack() takes half again as long
    # for a menu of hundreds of entries.
    rows = []
    for i in range(variant.n_children()):
        row = variant.get_child_value(i)
        rows.append((row.get_child_value(0).get_uint32(), row.get_child_value(1).get_uint32(),
                     row.get_child_value(2).get_string(), row.get_child_value(3).get_uint32(),
                     row.get_child_value(4).get_string()))
    return rows


class HostClient:
    def __init__(self):
        self._bus = None

    def _connection(self):
        if self._bus is None:
            try:
                self._bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            except GLib.Error:
                self._bus = None
        return self._bus

    def paused(self):
        return time.monotonic() < _paused_until

    def open_menu(self, paths, max_entries=0):
        """(menu id, rows) or None; paths are bytes, rows are (id, parent, title, flags, icon).

        A host that cannot start gives menu id 0 and the one disabled row that says so.

        max_entries: the most entries of an archive the menu lists (0: the host's own limit).
        """
        global _paused_until, _cannot_start
        bus = self._connection()
        if bus is None or not paths:
            return None
        if self.paused():
            return _cannot_start_menu() if _cannot_start else None
        options = {"eager": GLib.Variant("b", True)}
        if MAX_ENTRIES_OVERRIDE > 0 or max_entries > 0:
            options["maxEntries"] = GLib.Variant("i", MAX_ENTRIES_OVERRIDE or max_entries)
        arguments = GLib.Variant("(aaya{sv})", (paths, options))
        try:
            # A running host is asked with one call; only when the bus says
            # there is none is it started, with the time a start may take.
            try:
                reply = bus.call_sync(BUS_NAME, OBJECT_PATH, INTERFACE, "OpenMenu", arguments, _OPEN_MENU_REPLY,
                                      Gio.DBusCallFlags.NO_AUTO_START, CALL_TIMEOUT_MS, None)
            except GLib.Error as error:
                if not (error.matches(Gio.DBusError.quark(), Gio.DBusError.NAME_HAS_NO_OWNER)
                        or error.matches(Gio.DBusError.quark(), Gio.DBusError.SERVICE_UNKNOWN)):
                    raise
                reply = bus.call_sync(BUS_NAME, OBJECT_PATH, INTERFACE, "OpenMenu", arguments, _OPEN_MENU_REPLY,
                                      Gio.DBusCallFlags.NONE, START_TIMEOUT_MS, None)
        except GLib.Error as error:
            if error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.TIMED_OUT):
                _paused_until = time.monotonic() + PAUSE_AFTER_HANG_S
                _cannot_start = None
            elif _failed_to_start(error):
                # Started anew at every menu it would only fail again.
                _paused_until = time.monotonic() + PAUSE_AFTER_HANG_S
                _cannot_start = error.message
                _log("the host cannot start: %s" % error.message)
                return _cannot_start_menu()
            return None
        menu = reply.get_child_value(0).get_uint32()
        return (menu, _rows(reply.get_child_value(1))) if menu else None

    def choose(self, menu, item):
        # The host answers before it acts; nothing here waits for the work.
        # The chosen menu ends on the host: the next menu is a new one.
        global _last_menu
        _last_menu = None
        bus = self._connection()
        if bus is None:
            return
        bus.call(BUS_NAME, OBJECT_PATH, INTERFACE, "Choose", GLib.Variant("(uu)", (menu, item)),
                 None, Gio.DBusCallFlags.NO_AUTO_START, CALL_TIMEOUT_MS, None, None, None)


def local_paths(locations):
    """The local paths of the locations, as bytes."""
    paths = []
    for location in locations:
        path = location.get_path() if location is not None else None
        if path:
            # A name that is not UTF-8 comes with surrogate escapes; they
            # turn back into its bytes here.
            paths.append(os.fsencode(path))
    return paths


def plain_label(title):
    # Menu labels read "_" as a mnemonic; an entry's name shows as it is.
    return title.replace("_", "__")


def build_menu(rows, make_item, make_menu, on_choose):
    """The top items of a menu from the host's rows.

    make_item(name, label, icon, sensitive) -> item; make_menu(item) -> a
    submenu attached to item with an append(item) method. Separators are
    left out (the file managers show none); an item that has a submenu and
    can be chosen itself gets a first submenu item that chooses it, since
    a submenu's parent cannot be chosen in a file manager's menu.
    """
    children = {}
    for row in rows:
        children.setdefault(row[1], []).append(row)

    def items_of(parent, depth):
        made = []
        for (ident, _parent, title, flags, icon) in children.get(parent, []):
            if flags & SEPARATOR:
                continue
            item = make_item("HalcyonCM::%d" % ident, plain_label(title), icon, not flags & DISABLED)
            if flags & SUBMENU and depth < 64:
                submenu = make_menu(item)
                if flags & CHOOSABLE:
                    chooser = make_item("HalcyonCM::%d::self" % ident, plain_label("Extract " + title), icon, True)
                    on_choose(chooser, ident)
                    submenu.append(chooser)
                for child in items_of(ident, depth + 1):
                    submenu.append(child)
            elif flags & CHOOSABLE:
                on_choose(item, ident)
            made.append(item)
        return made

    return items_of(0, 0)


def file_menu_items(client, files, item_class, menu_class, attach_submenu, max_entries=0):
    """The items for a selection, made with the file manager's own classes.

    attach_submenu(item, submenu) hangs a new submenu on its item; the rest
    is the same in every file manager. max_entries: the most entries of an
    archive that the file manager shows within its menu's time.
    """
    global _last_menu
    paths = local_paths(f.get_location() for f in files)
    key = (tuple(paths), max_entries)
    now = time.monotonic()
    if _last_menu is not None and _last_menu[0] == key and now < _last_menu[1]:
        menu, rows = _last_menu[2]
    else:
        _last_menu = None
        opened = client.open_menu(paths, max_entries)
        if opened is None:
            return []
        menu, rows = opened
        if menu:
            _last_menu = (key, now + REUSE_S, opened)

    def make_item(name, label, icon, sensitive):
        return item_class(name=name, label=label, icon=icon or None, sensitive=sensitive)

    def make_menu(item):
        submenu = menu_class()
        attach_submenu(item, submenu)
        return _Appender(submenu)

    def on_choose(item, ident):
        item.connect("activate", lambda _item: client.choose(menu, ident))

    return build_menu(rows, make_item, make_menu, on_choose)


class _Appender:
    def __init__(self, menu):
        self._menu = menu

    def append(self, item):
        self._menu.append_item(item)
