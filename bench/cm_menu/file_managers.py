#!/usr/bin/python3
# How long Nautilus and Thunar take to open their context menu on an archive
# whose entries the plug-in lists, beside the same menu without the plug-in
# (the file manager's own time).
#
#   bench/cm_menu/file_managers.py BUILD [--rounds N] [--managers nautilus,thunar] [--uncapped] [COUNTS...]
#
# BUILD is a build folder (build/): its PluginInstaller installs its bundle
# for a scratch user. Each file manager runs on an Xvfb display of its own
# with a session bus of its own; for each ZIP archive of COUNTS entries the
# file is selected, Shift+F10 opens the menu, and the time until the menu's
# window is mapped is taken; the median of the rounds after one warm-up
# round. --uncapped lifts the adapters' entry caps (through
# HALCYON_CM_ADAPTER_MAX_ENTRIES), so that counts beyond them are listed and
# timed too; without it each file manager lists up to its own cap.

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

MANAGERS = {
    # program, WM_CLASS of its windows
    "nautilus": ("nautilus", "org.gnome.Nautilus"),
    "thunar": ("thunar", "Thunar"),
}


def make_zip(path, count):
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as z:
        for i in range(count):
            z.writestr("d%02d/f%05d.txt" % (i % 20, i), b"")


def free_display():
    for number in range(90, 200):
        if not os.path.exists("/tmp/.X11-unix/X%d" % number) and not os.path.exists("/tmp/.X%d-lock" % number):
            return number
    raise RuntimeError("no free display")


class Screen:
    """The display through Xlib: windows, focus, keys and map events."""

    def __init__(self, name):
        from Xlib import X, display
        self.X = X
        self.display = display.Display(name)
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()

    def windows_of(self, wm_class):
        found = []
        for window in self.root.query_tree().children:
            try:
                names = window.get_wm_class() or ()
                mapped = window.get_attributes().map_state == self.X.IsViewable
            except Exception:
                continue
            if wm_class in names and mapped:
                found.append(window)
        return found

    def wait_for_window(self, wm_class, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            windows = self.windows_of(wm_class)
            if windows:
                return windows[-1]
            time.sleep(0.2)
        raise RuntimeError("no window of %s" % wm_class)

    def drain(self):
        while self.display.pending_events():
            self.display.next_event()

    def key(self, *names, press=True, release=True):
        from Xlib import XK
        from Xlib.ext import xtest
        codes = [self.display.keysym_to_keycode(XK.string_to_keysym(n)) for n in names]
        if press:
            for code in codes:
                xtest.fake_input(self.display, self.X.KeyPress, code)
        if release:
            for code in reversed(codes):
                xtest.fake_input(self.display, self.X.KeyRelease, code)
        self.display.sync()

    def wait_for(self, kind, seconds=30):
        """The time at which the next event of the kind arrives, or None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.display.pending_events():
                event = self.display.next_event()
                if event.type == kind and getattr(event, "override", False):
                    return time.monotonic()
            else:
                time.sleep(0.001)
        return None

    def time_menu(self, window):
        """Milliseconds from Shift+F10 to the menu's window, or None."""
        window.set_input_focus(self.X.RevertToParent, self.X.CurrentTime)
        self.display.sync()
        time.sleep(0.3)
        self.drain()
        started = time.monotonic()
        self.key("Shift_L", "F10")
        shown = self.wait_for(self.X.MapNotify)
        # Give the menu time to settle, then close it.
        time.sleep(0.3)
        self.key("Escape")
        self.wait_for(self.X.UnmapNotify, 10)
        time.sleep(0.3)
        return None if shown is None else (shown - started) * 1000


def select(manager, folder, name, display):
    """Shows the folder with the file selected in a window of the manager."""
    if manager == "nautilus":
        subprocess.Popen(["nautilus", "--select", os.path.join(folder, name)], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    else:
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.xfce.FileManager",
                        "/org/xfce/FileManager", "org.xfce.FileManager.DisplayFolderAndSelect",
                        "string:file://" + folder, "string:" + name, "string:" + display, "string:"],
                       stdout=subprocess.DEVNULL, check=False)


def inner(args):
    manager = args.manager
    program, wm_class = MANAGERS[manager]
    display = os.environ["DISPLAY"]
    screen = Screen(display)
    folder = os.environ["CM_BENCH_FOLDER"]
    names = args.names
    # The file manager runs as a service, each file in a window of its own.
    if manager == "nautilus":
        service = subprocess.Popen(["nautilus", "--gapplication-service"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
    else:
        service = subprocess.Popen(["thunar", "--daemon"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(3)
    results = {}
    try:
        for name in names:
            before = set(w.id for w in screen.windows_of(wm_class))
            select(manager, folder, name, display)
            deadline = time.monotonic() + 60
            window = None
            while time.monotonic() < deadline and window is None:
                fresh = [w for w in screen.windows_of(wm_class) if w.id not in before]
                window = fresh[-1] if fresh else None
                time.sleep(0.2)
            if window is None:
                results[name] = None
                continue
            time.sleep(2)
            timings = []
            for round_number in range(args.rounds + 1):
                ms = screen.time_menu(window)
                if round_number > 0 and ms is not None:
                    timings.append(ms)
            results[name] = statistics.median(timings) if timings else None
            window.destroy()
            screen.display.sync()
            time.sleep(0.5)
    finally:
        service.terminate()
    for name in names:
        value = results[name]
        print("%s\t%s" % (name, "-" if value is None else "%.0f" % value), flush=True)
    return 0


def run_session(build, manager, folder, names, with_plugin, rounds, scratch, uncapped=0):
    home = os.path.join(scratch, "home-%s-%s" % (manager, "on" if with_plugin else "off"))
    for sub in ("", "data", "config", "cache", "runtime"):
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "GDK_BACKEND": "x11",
        "GSK_RENDERER": "cairo",
        "NO_AT_BRIDGE": "1",
        "QT_QPA_PLATFORM": "offscreen",
        "CM_BENCH_FOLDER": folder,
    })
    for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "HALCYON_CM_ITEMS", "HALCYON_CM_ADAPTER_MAX_ENTRIES"):
        env.pop(name, None)
    if uncapped:
        env["HALCYON_CM_ADAPTER_MAX_ENTRIES"] = str(uncapped)
    if with_plugin:
        installed = subprocess.run([os.path.join(build, "installer", "PluginInstaller"), "--for", "current-user",
                                    os.path.join(build, "installer", "HalcyonCM.plugin")], env=env,
                                   capture_output=True, text=True)
        if installed.returncode != 0:
            raise RuntimeError("the installer failed: " + installed.stderr)
    number = free_display()
    xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while not os.path.exists("/tmp/.X11-unix/X%d" % number) and time.monotonic() < deadline:
            time.sleep(0.1)
        env["DISPLAY"] = ":%d" % number
        ran = subprocess.run(["dbus-run-session", "--", "/usr/bin/python3", os.path.abspath(__file__), "--inner",
                              "--manager", manager, "--rounds", str(rounds)] + names,
                             env=env, capture_output=True, text=True)
        output = ran.stdout
        if ran.returncode != 0:
            print(ran.stderr[-2000:], file=sys.stderr)
    finally:
        xvfb.terminate()
        xvfb.wait()
    timings = {}
    for line in output.splitlines():
        name, tab, value = line.partition("\t")
        if tab:
            timings[name] = None if value == "-" else float(value)
    return timings


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?")
    parser.add_argument("counts", nargs="*", type=int)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--managers", default="nautilus,thunar")
    parser.add_argument("--uncapped", action="store_true")
    if "--inner" in sys.argv:
        inner_parser = argparse.ArgumentParser()
        inner_parser.add_argument("--inner", action="store_true")
        inner_parser.add_argument("--manager")
        inner_parser.add_argument("--rounds", type=int, default=5)
        inner_parser.add_argument("names", nargs="*")
        return inner(inner_parser.parse_args())
    args = parser.parse_intermixed_args()
    if not args.build:
        print("usage: file_managers.py BUILD [--rounds N] [--managers nautilus,thunar] [--uncapped] [COUNTS...]", file=sys.stderr)
        return 2
    build = os.path.abspath(args.build)
    counts = args.counts or [10, 100, 250, 500, 1000]
    scratch = tempfile.mkdtemp(prefix="cm-fm-bench-")
    try:
        folder = os.path.join(scratch, "files")
        os.makedirs(folder)
        names = ["plain.txt"]
        open(os.path.join(folder, "plain.txt"), "w").close()
        for count in counts:
            name = "e%d.zip" % count
            make_zip(os.path.join(folder, name), count)
            names.append(name)
        print("%-9s %-10s %10s %10s %8s" % ("manager", "file", "own ms", "with ms", "extra"))
        for manager in args.managers.split(","):
            own = run_session(build, manager, folder, names, False, args.rounds, scratch)
            with_plugin = run_session(build, manager, folder, names, True, args.rounds, scratch,
                                      max(counts) if args.uncapped else 0)
            for name in names:
                a, b = own.get(name), with_plugin.get(name)
                extra = "-" if a is None or b is None else "%.0f" % (b - a)
                print("%-9s %-10s %10s %10s %8s" % (manager, name, "-" if a is None else "%.0f" % a,
                                                     "-" if b is None else "%.0f" % b, extra), flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
