#!/usr/bin/python3
# How long Nautilus and Thunar take to open their context menu on an archive
# whose entries the plug-in lists, beside the same menu without the plug-in
# (the file manager's own time).
#
#   bench/cm_menu/file_managers.py BUILD [--rounds N] [--managers nautilus,thunar] [--uncapped]
#                                  [--baseline OTHER_BUILD] [COUNTS...]
#
# BUILD is a build folder (build/): its PluginInstaller installs its bundle
# for a scratch user. For each file manager two sessions run side by side,
# each on an Xvfb display and a session bus of its own: one without the
# plug-in, one with it. For each ZIP archive of COUNTS entries (and a plain
# file) the file is selected in a window of each, then Shift+F10 opens the
# menu in one session and then in the other, round after round (the order
# changing each round), and the time until the menu's window is mapped is
# taken. Both sessions thus see the same load on the machine. Printed: the
# medians of the rounds after one warm-up round, and as "extra" the median
# of the rounds' differences. --uncapped lifts the adapters' entry caps
# (through HALCYON_CM_ADAPTER_MAX_ENTRIES), so that counts beyond them are
# listed and timed too; without it each file manager lists up to its own cap.
# An archive of N entries holds N files in 20 folders. Needs Xvfb,
# python3-xlib and the file managers themselves (nautilus, thunar), which
# tools/setup leaves out; no window manager. --baseline runs a
# third session with the plug-in of another build (an earlier version, say)
# in the same rounds, so that two versions are compared under the same load.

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

    def drain(self):
        while self.display.pending_events():
            self.display.next_event()

    def key(self, *names):
        from Xlib import XK
        from Xlib.ext import xtest
        codes = [self.display.keysym_to_keycode(XK.string_to_keysym(n)) for n in names]
        for code in codes:
            xtest.fake_input(self.display, self.X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.display, self.X.KeyRelease, code)
        self.display.sync()

    def wait_for(self, kind, seconds, popup_only=True):
        """The time at which the next event of the kind arrives, or None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.display.pending_events():
                event = self.display.next_event()
                if event.type == kind and (not popup_only or getattr(event, "override", False)):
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
        shown = self.wait_for(self.X.MapNotify, 30)
        # Give the menu time to settle, then close it.
        time.sleep(0.3)
        self.key("Escape")
        self.wait_for(self.X.UnmapNotify, 5, popup_only=False)
        time.sleep(0.2)
        return None if shown is None else (shown - started) * 1000


class Session:
    """One file manager on a display and a session bus of its own, for a
    scratch user with or without the plug-in."""

    def __init__(self, build, manager, folder, with_plugin, scratch, uncapped, label):
        self.manager = manager
        self.folder = folder
        self.processes = []
        home = os.path.join(scratch, "home-%s-%s" % (manager, label))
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
        })
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "HALCYON_CM_ITEMS", "HALCYON_CM_ADAPTER_MAX_ENTRIES"):
            env.pop(name, None)
        if uncapped and with_plugin:
            env["HALCYON_CM_ADAPTER_MAX_ENTRIES"] = str(uncapped)
        if with_plugin:
            installed = subprocess.run([os.path.join(build, "installer", "PluginInstaller"), "--for", "current-user",
                                        os.path.join(build, "installer", "HalcyonCM.plugin")], env=env,
                                       capture_output=True, text=True)
            if installed.returncode != 0:
                raise RuntimeError("the installer failed: " + installed.stderr)
        self.env = env

    def start(self):
        number = free_display()
        self.spawn(["Xvfb", ":%d" % number, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"])
        deadline = time.monotonic() + 20
        while not os.path.exists("/tmp/.X11-unix/X%d" % number) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.env["DISPLAY"] = ":%d" % number
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        self.screen = Screen(self.env["DISPLAY"])
        # The file manager runs as a service, each file in a window of its own.
        if self.manager == "nautilus":
            self.spawn(["nautilus", "--gapplication-service"])
        else:
            self.spawn(["thunar", "--daemon"])
        time.sleep(3)

    def spawn(self, command, stdout=subprocess.DEVNULL):
        process = subprocess.Popen(command, env=self.env, stdout=stdout, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def open(self, name):
        """A window of the file manager with the file selected, or None."""
        program, wm_class = MANAGERS[self.manager]
        before = set(w.id for w in self.screen.windows_of(wm_class))
        if self.manager == "nautilus":
            self.spawn(["nautilus", "--select", os.path.join(self.folder, name)])
        else:
            subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.xfce.FileManager",
                            "/org/xfce/FileManager", "org.xfce.FileManager.DisplayFolderAndSelect",
                            "string:file://" + self.folder, "string:" + name, "string:" + self.env["DISPLAY"],
                            "string:"], env=self.env, stdout=subprocess.DEVNULL, check=False)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            fresh = [w for w in self.screen.windows_of(wm_class) if w.id not in before]
            if fresh:
                time.sleep(2)
                return fresh[-1]
            time.sleep(0.2)
        return None

    def close(self, window):
        window.destroy()
        self.screen.display.sync()
        time.sleep(0.5)

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def measure(sessions, names, rounds):
    """name -> [(median ms, median difference from the first session ms)
    per session], or None; the first session is the one without the plug-in."""
    results = {}
    for name in names:
        windows = [session.open(name) for session in sessions]
        if None in windows:
            results[name] = None
        else:
            timings = [[] for _ in sessions]
            for round_number in range(rounds + 1):
                # Each session opens first in turn: the order turns round.
                shift = round_number % len(sessions)
                order = list(range(len(sessions)))[shift:] + list(range(len(sessions)))[:shift]
                taken = {}
                for index in order:
                    taken[index] = sessions[index].screen.time_menu(windows[index])
                if round_number > 0 and None not in taken.values():
                    for index in range(len(sessions)):
                        timings[index].append(taken[index])
            if timings[0]:
                results[name] = [(statistics.median(column),
                                  statistics.median([b - a for a, b in zip(timings[0], column)]))
                                 for column in timings]
            else:
                results[name] = None
        for session, window in zip(sessions, windows):
            if window is not None:
                session.close(window)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?")
    parser.add_argument("counts", nargs="*", type=int)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--managers", default="nautilus,thunar")
    parser.add_argument("--uncapped", action="store_true")
    parser.add_argument("--baseline")
    args = parser.parse_intermixed_args()
    if not args.build:
        print("usage: file_managers.py BUILD [--rounds N] [--managers nautilus,thunar] [--uncapped] "
              "[--baseline OTHER_BUILD] [COUNTS...]", file=sys.stderr)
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
        builds = [("with", build)] + ([("base", os.path.abspath(args.baseline))] if args.baseline else [])
        header = "%-9s %-10s %10s" % ("manager", "file", "own ms")
        for label, _ in builds:
            header += " %10s %8s" % (label + " ms", "extra")
        print(header, flush=True)
        for manager in args.managers.split(","):
            sessions = [Session(build, manager, folder, False, scratch, 0, "off")]
            sessions += [Session(path, manager, folder, True, scratch, 1000000 if args.uncapped else 0, label)
                         for label, path in builds]
            try:
                for session in sessions:
                    session.start()
                results = measure(sessions, names, args.rounds)
            finally:
                for session in sessions:
                    session.stop()
            for name in names:
                found = results.get(name)
                line = "%-9s %-10s" % (manager, name)
                if found is None:
                    line += " %10s" % "-" + " %10s %8s" % ("-", "-") * len(builds)
                else:
                    line += " %10.0f" % found[0][0]
                    for median, extra in found[1:]:
                        line += " %10.0f %8.0f" % (median, extra)
                print(line, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
