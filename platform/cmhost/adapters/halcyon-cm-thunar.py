# Halcyon's commands in the Thunar contextual menu, served by halcyon-cm.
# Thunar asks when the menu opens and shows it whole, so the host fills
# every submenu at once within its limits.

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gi

gi.require_version("Thunarx", "3.0")
from gi.repository import GLib, GObject, Thunarx  # noqa: E402

import halcyon_cm_core as core  # noqa: E402

# Measured: 100 to 250 entries add 30-50 ms to Thunar's own menu time,
# 500 about 165 ms (README, "What it does not do").
MAX_ENTRIES = 250


def grey_menu_items(labels):
    """Thunar draws its own menu item for each item of ours and leaves out
    whether ours can be chosen: the notices ("Too many entries…") would look
    like commands. Once Thunar has made its items, those titled as one of
    ours that cannot be chosen (and as none that can) are greyed."""
    try:
        gi.require_version("Gtk", "3.0")
        from gi.repository import Gtk
    except (ImportError, ValueError):
        return False

    def grey(widget):
        if isinstance(widget, Gtk.MenuItem):
            if widget.get_label() in labels:
                widget.set_sensitive(False)
            if widget.get_submenu() is not None:
                grey(widget.get_submenu())
        if isinstance(widget, Gtk.Container):
            for child in widget.get_children():
                grey(child)

    for window in Gtk.Window.list_toplevels():
        grey(window)
    return False


class HalcyonCMThunarProvider(GObject.GObject, Thunarx.MenuProvider):
    def __init__(self):
        super().__init__()
        self._client = core.HostClient()

    def get_file_menu_items(self, window, files):
        live, notices = set(), set()

        def make_item(**properties):
            (live if properties["sensitive"] else notices).add(properties["label"])
            return Thunarx.MenuItem(**properties)

        items = core.file_menu_items(self._client, files, make_item, Thunarx.Menu,
                                     lambda item, submenu: item.set_menu(submenu), MAX_ENTRIES)
        if notices - live:
            # Thunar makes its menu items when this returns, in the same turn.
            GLib.idle_add(grey_menu_items, notices - live)
        return items

    def get_folder_menu_items(self, window, folder):
        return []
