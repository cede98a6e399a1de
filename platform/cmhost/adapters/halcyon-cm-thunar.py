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

# Measured: 100 to 250 entries add 30-50 ms to Thunar's own menu time,
# 500 about 165 ms (README, "What it does not do").
MAX_ENTRIES = 250


class HalcyonCMThunarProvider(GObject.GObject, Thunarx.MenuProvider):
    def __init__(self):
        super().__init__()
        self._client = core.HostClient()

    def get_file_menu_items(self, window, files):
        return core.file_menu_items(self._client, files, Thunarx.MenuItem, Thunarx.Menu,
                                    lambda item, submenu: item.set_menu(submenu), MAX_ENTRIES)

    def get_folder_menu_items(self, window, folder):
        return []

