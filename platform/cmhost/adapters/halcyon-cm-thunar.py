# Halcyon's commands in the Thunar contextual menu, served by halcyon-cm.
# Thunar asks when the menu opens and shows it whole, so the host fills
# every submenu at once within its limits.

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gi

gi.require_version("Thunarx", "3.0")
from gi.repository import GObject, Thunarx  # noqa: E402

import halcyon_cm_core as core  # noqa: E402


class HalcyonCMThunarProvider(GObject.GObject, Thunarx.MenuProvider):
    def __init__(self):
        super().__init__()
        self._client = core.HostClient()

    def get_file_menu_items(self, window, files):
        opened = self._client.open_menu(core.local_paths(f.get_location() for f in files))
        if opened is None:
            return []
        menu, rows = opened

        def make_item(name, label, icon, sensitive):
            return Thunarx.MenuItem(name=name, label=label, icon=icon or None, sensitive=sensitive)

        def make_menu(item):
            submenu = Thunarx.Menu()
            item.set_menu(submenu)
            return _Appender(submenu)

        def on_choose(item, ident):
            item.connect("activate", lambda _item: self._client.choose(menu, ident))

        return core.build_menu(rows, make_item, make_menu, on_choose)

    def get_folder_menu_items(self, window, folder):
        return []


class _Appender:
    def __init__(self, menu):
        self._menu = menu

    def append(self, item):
        self._menu.append_item(item)
