# Halcyon's commands in the Nautilus contextual menu, served by halcyon-cm.
# Nautilus asks for items at every selection change, so the host fills the
# whole menu at once within its limits.

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gi

gi.require_version("Nautilus", "4.0")
from gi.repository import GObject, Nautilus  # noqa: E402

import halcyon_cm_core as core  # noqa: E402


class HalcyonCMMenuProvider(GObject.GObject, Nautilus.MenuProvider):
    def __init__(self):
        super().__init__()
        self._client = core.HostClient()

    def get_file_items(self, *args):
        files = args[-1]
        opened = self._client.open_menu(core.local_paths(f.get_location() for f in files))
        if opened is None:
            return []
        menu, rows = opened

        def make_item(name, label, icon, sensitive):
            return Nautilus.MenuItem(name=name, label=label, icon=icon or None, sensitive=sensitive)

        def make_menu(item):
            submenu = Nautilus.Menu()
            item.set_submenu(submenu)
            return _Appender(submenu)

        def on_choose(item, ident):
            item.connect("activate", lambda _item: self._client.choose(menu, ident))

        return core.build_menu(rows, make_item, make_menu, on_choose)

    def get_background_items(self, *args):
        return []


class _Appender:
    def __init__(self, menu):
        self._menu = menu

    def append(self, item):
        self._menu.append_item(item)
