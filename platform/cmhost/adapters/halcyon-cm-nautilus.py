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

# GTK 4 builds the whole popover at once, item by item. Measured: 250
# entries add about 200 ms to Nautilus's own menu time, 500 about 300 ms,
# and 1,000 nearly 600 ms (README, "What it does not do").
MAX_ENTRIES = 250


class HalcyonCMMenuProvider(GObject.GObject, Nautilus.MenuProvider):
    def __init__(self):
        super().__init__()
        self._client = core.HostClient()

    def get_file_items(self, *args):
        files = args[-1]
        return core.file_menu_items(self._client, files, Nautilus.MenuItem, Nautilus.Menu,
                                    lambda item, submenu: item.set_submenu(submenu), MAX_ENTRIES)

    def get_background_items(self, *args):
        return []

