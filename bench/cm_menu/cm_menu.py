#!/usr/bin/python3
# OpenMenu time of the host for ZIP archives of 1,000, 100,000 and 1,000,000
# entries, beside `unzip -l` on the same files, and the adapter's round trip.
#
#   bench/cm_menu/cm_menu.py BUNDLE [COUNTS...]
#
# BUNDLE is a built HalcyonCM.plugin (build/installer/HalcyonCM.plugin). The
# bundle is installed for a scratch user and the host started by D-Bus
# activation on a private bus, as the file managers would reach it.

import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile


def make_zip(path, count):
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as z:
        for i in range(count):
            z.writestr("d%03d/f%07d.txt" % (i % 1000, i), b"")


def inner(archives):
    sys.path.insert(0, os.environ["CM_BENCH_CORE"])
    import halcyon_cm_core as core
    client = core.HostClient()
    # Start the host and read every file once, so neither start-up nor a
    # cold disk is counted.
    for _count, path in archives:
        client.open_menu([os.fsencode(path)])
    print("%10s %14s %14s %14s %8s" % ("entries", "OpenMenu ms", "unzip -l ms", "round trip ms", "rows"))
    for count, path in archives:
        started = time.monotonic()
        opened = client.open_menu([os.fsencode(path)])
        menu_ms = (time.monotonic() - started) * 1000
        rows = len(opened[1]) if opened else 0
        started = time.monotonic()
        subprocess.run(["unzip", "-l", path], stdout=subprocess.DEVNULL, check=False)
        unzip_ms = (time.monotonic() - started) * 1000
        # The same menu again: the answer a file manager gets on its next
        # selection change.
        started = time.monotonic()
        client.open_menu([os.fsencode(path)])
        again_ms = (time.monotonic() - started) * 1000
        print("%10d %14.1f %14.1f %14.1f %8d" % (count, menu_ms, unzip_ms, again_ms, rows), flush=True)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inner":
        pairs = sys.argv[2:]
        return inner([(int(pairs[i]), pairs[i + 1]) for i in range(0, len(pairs), 2)])
    if len(sys.argv) < 2:
        print(__doc__ or "usage: cm_menu.py BUNDLE [COUNTS...]", file=sys.stderr)
        return 2
    bundle = os.path.abspath(sys.argv[1])
    counts = [int(c) for c in sys.argv[2:]] or [1000, 100000, 1000000]
    scratch = tempfile.mkdtemp(prefix="cm-bench-")
    try:
        data = os.path.join(scratch, "data")
        copy = os.path.join(data, "halcyon", "contextual-menu-items", "HalcyonCM.plugin")
        shutil.copytree(bundle, copy)
        os.makedirs(os.path.join(data, "dbus-1", "services"))
        with open(os.path.join(data, "dbus-1", "services", "com.vantor.HalcyonCM.service"), "w") as service:
            service.write("[D-BUS Service]\nName=com.vantor.HalcyonCM\nExec=%s/bin/halcyon-cm\n" % copy)
        archives = []
        for count in counts:
            path = os.path.join(scratch, "e%d.zip" % count)
            make_zip(path, count)
            archives += [str(count), path]
        env = dict(os.environ, XDG_DATA_HOME=data, HOME=scratch, QT_QPA_PLATFORM="offscreen",
                   XDG_CONFIG_HOME=os.path.join(scratch, "config"), XDG_CACHE_HOME=os.path.join(scratch, "cache"),
                   CM_BENCH_CORE=os.path.join(copy, "share", "nautilus-python", "extensions"))
        env.pop("HALCYON_CM_ITEMS", None)
        return subprocess.call(["dbus-run-session", "--", "/usr/bin/python3", os.path.abspath(__file__), "--inner"]
                               + archives, env=env)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
