#!/usr/bin/python3
# Where the plug-in's progress panel stays through password jobs and a
# display that shrinks, with the installed host and a real window manager.
#
#   bench/cm_jobs/panel_place.py BUILD [--manager thunar|nautilus] [--jobs N] [--wm xfwm4|none]
#
# BUILD is a build folder (build/): its PluginInstaller installs its bundle
# for a scratch user. A 1280x800 display (Xephyr, resizable, inside Xvfb)
# runs the window manager and the file manager; the host is started by
# D-Bus activation as the file manager's adapter starts it, and each job is
# asked for as the adapter asks: the menu for an encrypted ZIP archive, then
# its "Extract". The panel asks for the password; it is typed into the panel
# through the X server, as a user types it. The panel is first dragged by its
# title bar to the bottom right, as a user places it. Printed: the panel's
# frame while each job asks, every other place the window manager gave its
# frame during the job (from the frame's own configure events), the place
# the host saved, how many jobs showed the panel anywhere but where it was
# dragged, and, after the display shrinks to 1024x600 with a job's panel
# open, where the panel is and what was saved.

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "cmhost", "adapters"))
sys.path.insert(0, os.path.join(HERE, "..", "cm_menu"))

import file_managers  # noqa: E402


class Desk(file_managers.Session):
    """The file manager and the window manager on a resizable display (the
    scratch user's bundle installed as the file-manager benchmark installs
    it); the host runs on that display."""

    def __init__(self, build, manager, wm, scratch):
        super().__init__(build, manager, scratch, True, scratch, 0)
        env = self.env
        env["QT_QPA_PLATFORM"] = "xcb"
        self.settings = os.path.join(env["XDG_CONFIG_HOME"], "Halcyon", "halcyon-cm.ini")
        outer = file_managers.free_display()
        self.spawn(["Xvfb", ":%d" % outer, "-screen", "0", "1920x1200x24", "-nolisten", "tcp"])
        self.wait_display(outer)
        self.outer = env["DISPLAY"] = ":%d" % outer
        inner = outer + 1
        while os.path.exists("/tmp/.X11-unix/X%d" % inner) or os.path.exists("/tmp/.X%d-lock" % inner):
            inner += 1
        self.spawn(["Xephyr", ":%d" % inner, "-screen", "1280x800", "-resizeable", "-nolisten", "tcp"])
        self.wait_display(inner)
        env["DISPLAY"] = ":%d" % inner
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
        if wm != "none":
            self.spawn([wm])
        if manager == "nautilus":
            self.spawn(["nautilus", "--gapplication-service"])
        else:
            self.spawn(["thunar", "--daemon"])
        time.sleep(3)

    def wait_display(self, number):
        deadline = time.monotonic() + 20
        while not os.path.exists("/tmp/.X11-unix/X%d" % number) and time.monotonic() < deadline:
            time.sleep(0.1)

    def run(self, *command, display=None):
        env = dict(self.env)
        if display:
            env["DISPLAY"] = display
        return subprocess.run(list(command), env=env, capture_output=True, text=True).stdout

    # ---- the panel
    def panel(self):
        found = self.run("xdotool", "search", "--onlyvisible", "--name", "^Halcyon$").split()
        return found[-1] if found else None

    def frame(self, window):
        """The panel's frame on the screen, the window manager's decoration
        included: x, y, width, height."""
        info = self.run("xwininfo", "-id", window)
        values = {}
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            found = re.search(r"%s:\s+(-?\d+)" % key, info)
            values[key] = int(found.group(1)) if found else 0
        extents = re.findall(r"\d+", self.run("xprop", "-id", window, "_NET_FRAME_EXTENTS").split("=")[-1])
        left, right, top, bottom = [int(v) for v in extents] if len(extents) == 4 else (0, 0, 0, 0)
        return (values["Absolute upper-left X"] - left, values["Absolute upper-left Y"] - top,
                values["Width"] + left + right, values["Height"] + top + bottom)

    def watch_frames(self):
        """From now on, every top-level window's creation and configuration
        is kept, so that frame_places() can tell where a window manager's
        frame has been, from the moment it was made."""
        from Xlib import X, display
        if not hasattr(self, "xlib"):
            self.xlib = display.Display(self.env["DISPLAY"])
            self.xlib.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.configured = []
        self.frame_places(None)

    def frame_of(self, window):
        frame = self.xlib.create_resource_object("window", int(window))
        root = self.xlib.screen().root
        while True:
            parent = frame.query_tree().parent
            if parent == root or parent.id == 0:
                return frame.id
            frame = parent

    def frame_places(self, frame):
        """The places where the frame was on the screen (mapped)."""
        from Xlib import X
        self.xlib.sync()
        while self.xlib.pending_events():
            event = self.xlib.next_event()
            if event.type in (X.CreateNotify, X.ConfigureNotify):
                self.configured.append((event.window.id, event.type, (event.x, event.y)))
            elif event.type in (X.MapNotify, X.UnmapNotify):
                self.configured.append((event.window.id, event.type, None))
        places, place, mapped = [], None, False
        for window, kind, where in self.configured:
            if window != frame:
                continue
            if where:
                place = where
            mapped = kind == X.MapNotify or (mapped and kind != X.UnmapNotify)
            if mapped:
                places.append(place)
        return places

    def saved(self):
        if not os.path.exists(self.settings):
            return None
        with open(self.settings) as f:
            for line in f:
                if "HCMMainWindow" in line:
                    return line.split("=", 1)[1].strip()
        return None

    def screen(self):
        found = re.search(r"current (\d+) x (\d+)", self.run("xrandr"))
        return (int(found.group(1)), int(found.group(2))) if found else None

    def resize_display(self, width, height):
        outer = self.run("xdotool", "search", "--class", "Xephyr", display=self.outer).split()
        self.run("xdotool", "windowsize", outer[0], str(width), str(height), display=self.outer)
        time.sleep(1.5)


def wait(condition, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return None


def start_job(client, archive):
    opened = client.open_menu([os.fsencode(archive)])
    if not opened:
        raise RuntimeError("no menu")
    menu, rows = opened
    extract = [row[0] for row in rows if row[2] == "Extract"]
    client.choose(menu, extract[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--manager", default="thunar")
    parser.add_argument("--wm", default="xfwm4")
    parser.add_argument("--jobs", type=int, default=20)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    scratch = tempfile.mkdtemp(prefix="cm-panel-")
    desk = None
    try:
        desk = Desk(build, args.manager, args.wm, scratch)
        import halcyon_cm_core as core
        client = core.HostClient()
        work = os.path.join(scratch, "work")
        os.makedirs(os.path.join(work, "src"))
        with open(os.path.join(work, "src", "s.txt"), "w") as f:
            f.write("secret\n")
        archive = os.path.join(work, "locked.zip")
        subprocess.run(["zip", "-q", "-P", "pw", archive, "s.txt"], cwd=os.path.join(work, "src"), check=True)

        def one_job(index, during=None):
            """The frame while asking, and the other places of the frame
            during the job."""
            out = os.path.join(work, "s.txt")
            if os.path.exists(out):
                os.remove(out)
            desk.watch_frames()
            start_job(client, archive)
            window = wait(desk.panel)
            if not window:
                raise RuntimeError("no panel")
            frame = desk.frame_of(window)
            # The password page is up once the frame has grown to it.
            wait(lambda: desk.frame(window)[3] >= 115)
            time.sleep(0.5)
            shown = desk.frame(window)
            if during:
                during(window)
            desk.run("xdotool", "windowactivate", "--sync", window)
            desk.run("xdotool", "windowfocus", "--sync", window)
            time.sleep(0.2)
            desk.run("xdotool", "type", "--delay", "20", "pw")
            desk.run("xdotool", "key", "Return")
            if not wait(lambda: os.path.exists(out) and not desk.panel()):
                print("job %d: did not end (panel %s)" % (index, desk.panel()), flush=True)
            return shown, sorted(set(desk.frame_places(frame)) - {shown[:2]})

        print("manager %s, window manager %s, display %s" % (args.manager, args.wm, desk.screen()), flush=True)
        # A first job: the user drags the panel by its title bar to the
        # bottom right of the display, as the tester had it.
        def drag(window):
            x, y, w, h = desk.frame(window)
            desk.run("xdotool", "mousemove", str(x + 60), str(y + 10), "mousedown", "1")
            for step in range(1, 11):
                desk.run("xdotool", "mousemove", str(x + 60 + (1280 - w - x) * step // 10),
                         str(y + 10 + (607 - y) * step // 10))
                time.sleep(0.05)
            desk.run("xdotool", "mouseup", "1")
            time.sleep(0.5)
            print("dragged: frame %s" % (desk.frame(window),), flush=True)
        one_job(0, drag)
        first = wait(desk.saved, 10)
        print("after the drag: saved %s" % first, flush=True)
        if not first:
            return 1
        place = tuple(int(v) for v in first.split()[:2])
        moved = shifted = shifted_asking = 0
        for index in range(1, args.jobs + 1):
            shown, elsewhere = one_job(index)
            now = desk.saved()
            if now != first:
                moved += 1
            shifted_asking += shown[:2] != place
            shifted += shown[:2] != place or any(p != place for p in elsewhere)
            print("job %2d: frame while asking %s, also at %s, saved %s" % (index, shown, elsewhere or "-", now),
                  flush=True)
        print("after %d password jobs: panel shifted in %d (while asking in %d); saved %s, other than after the "
              "drag in %d of them" % (args.jobs, shifted, shifted_asking, desk.saved(), moved), flush=True)

        def shrink(window):
            desk.resize_display(1024, 600)
            frame = desk.frame(window)
            inside = frame[0] >= 0 and frame[1] >= 0 and frame[0] + frame[2] <= 1024 and frame[1] + frame[3] <= 600
            print("display shrunk to %s: frame %s, %s" % (desk.screen(), frame, "inside" if inside else "OUTSIDE"),
                  flush=True)
        one_job(args.jobs + 1, shrink)
        print("after the shrink: saved %s" % desk.saved(), flush=True)
        desk.resize_display(1280, 800)
        print("display back to %s, free area %s" % (desk.screen(), desk.run("xprop", "-root", "_NET_WORKAREA").strip()),
              flush=True)
        shown, elsewhere = one_job(args.jobs + 2)
        print("the next panel at %s, also at %s, saved %s" % (shown, elsewhere or "-", desk.saved()), flush=True)
    finally:
        if desk:
            desk.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
