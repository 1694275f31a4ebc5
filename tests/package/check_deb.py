#!/usr/bin/python3
"""The Debian package as a learner gets it: made by cpack from this build tree,
unpacked into a temporary root, its files and metadata checked, and the
installed server and app started from that root.

    check_deb.py BUILD_DIR SOURCE_DIR
"""
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request
import xml.etree.ElementTree as ET

BUILD, SOURCE = (os.path.abspath(p) for p in sys.argv[1:3])
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
# The reverse-DNS id of the AppStream component, the desktop entry and the icon.
APP_ID = "app.velorin.velorin"

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def clean_env(work):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VELORIN_")}
    env.update(HOME=f"{work}/home", XDG_CONFIG_HOME=f"{work}/home/.config",
               XDG_DATA_HOME=f"{work}/home/.local/share", XDG_CACHE_HOME=f"{work}/home/.cache")
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    return env


def wait_for_line(proc, stream, pattern, seconds):
    """Reads `stream` of `proc` until a line matches; returns the match or None."""
    seen = []
    fd = stream.fileno()
    buf = b""
    deadline = os_time() + seconds
    while os_time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            if proc.poll() is not None:
                break
            continue
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            text = line.decode(errors="replace")
            seen.append(text)
            m = re.search(pattern, text)
            if m:
                return m, seen
    return None, seen


def os_time():
    return time.monotonic()


def stop(proc):
    """Ends a process this script started, by its pid; returns its exit code."""
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            return proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait()
            return None
    return proc.returncode


def build_package(work):
    out = f"{work}/out"
    r = run(["cpack", "-G", "DEB", "-B", out], cwd=BUILD)
    if not check(r.returncode == 0, "cpack -G DEB builds the package"):
        print(r.stdout[-4000:], r.stderr[-4000:])
        return None
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    check(len(debs) == 1, f"one .deb is made: {debs}")
    return f"{out}/{debs[0]}" if debs else None


def check_control(deb):
    fields = {}
    for name in ("Package", "Architecture", "Depends", "Recommends"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
    print("Depends:", fields["Depends"])
    check(fields["Package"] == "velorin", "the package is called velorin")
    depends = [d.strip() for d in fields["Depends"].split(",") if d.strip()]
    names = [d.split()[0] for d in depends]
    check(len(names) == len(set(names)), "Depends names each package once")
    # Versioned library packages come from dpkg-shlibdeps; the QML modules
    # from the packaging-time lookup.
    for lib in ("libc6", "libqt6core6", "libqt6gui6", "libqt6quick6", "libqt6multimedia6",
                "libqt6keychain1", "libsqlite3-0", "libsodium23", "libpocketsphinx3", "libzip4"):
        check(any(re.fullmatch(re.escape(lib) + r" \(>= [^)]+\)", d) for d in depends),
              f"Depends has {lib} with a version computed from the binaries")
    for module in ("qml6-module-qtquick", "qml6-module-qtquick-controls",
                   "qml6-module-qtquick-layouts", "qml6-module-qtquick-shapes"):
        check(module in names, f"Depends has {module}, a QML module the views import")
    check("pocketsphinx-en-us" in fields["Recommends"], "Recommends the recognizer's model")


def package_files(root):
    files = set()
    for dirpath, _, names in os.walk(root):
        for n in names:
            files.add(os.path.relpath(os.path.join(dirpath, n), root))
    return files


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def check_layout(root):
    files = package_files(root)
    libs = [f for f in files if f.startswith("usr/lib/") and f.endswith("/velorin/libvelorin-app.so")]
    check(len(libs) == 1, f"the app library is in a private folder: {libs}")
    hosts = [f for f in files if f.startswith("usr/lib/") and f.endswith("/velorin/libvelorin-host.so")]
    check(len(hosts) == 1 and libs and os.path.dirname(hosts[0]) == os.path.dirname(libs[0]),
          f"the host library is beside it: {hosts}")
    expected = {
        "usr/bin/velorin", "usr/bin/velorin-server",
        f"usr/share/applications/{APP_ID}.desktop",
        f"usr/share/metainfo/{APP_ID}.metainfo.xml",
        f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
        "usr/lib/systemd/user/velorin-server.service",
    } | {f"usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES} | set(libs[:1]) | set(hosts[:1])
    check(not (expected - files), f"every file is installed; missing: {sorted(expected - files)}")
    check(not (files - expected), f"nothing else is installed; extra: {sorted(files - expected)}")

    for s in ICON_SIZES:
        p = f"{root}/usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png"
        if os.path.exists(p):
            check(png_size(p) == (s, s), f"the {s}x{s} icon is a {s}x{s} PNG (is {png_size(p)})")
    svg = f"{root}/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"
    if os.path.exists(svg):
        check(ET.parse(svg).getroot().tag == "{http://www.w3.org/2000/svg}svg",
              "the scalable icon is an SVG document")

    for prog in ["usr/bin/velorin", "usr/bin/velorin-server"] + libs[:1] + hosts[:1]:
        path = f"{root}/{prog}"
        if not os.path.exists(path):
            continue
        dyn = run(["readelf", "-d", path]).stdout
        paths = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]", dyn)
        if prog == "usr/bin/velorin":
            check(bool(paths) and all(p.startswith("$ORIGIN/") for p in ":".join(paths).split(":")),
                  f"{prog} looks for its library only relative to itself: {paths}")
        elif prog in hosts:
            check(paths == ["$ORIGIN"], f"{prog} finds the app library beside itself: {paths}")
        else:
            check(not paths, f"{prog} has no library search path of its own: {paths}")
        with open(path, "rb") as f:
            check(BUILD.encode() not in f.read(), f"{prog} does not name the build directory")
        ldd = run(["ldd", path]).stdout
        check("not found" not in ldd, f"every library of {prog} resolves: "
              + "; ".join(line.strip() for line in ldd.splitlines() if "not found" in line))
    if libs and hosts:
        ldd = run(["ldd", f"{root}/{hosts[0]}"]).stdout
        m = re.search(r"libvelorin-app\.so => (\S+)", ldd)
        check(m is not None and os.path.realpath(m.group(1)) == os.path.realpath(f"{root}/{libs[0]}"),
              f"the host library loads the packaged app library: {m.group(1) if m else None}")


def check_desktop_entry(root):
    desktop = f"{root}/usr/share/applications/{APP_ID}.desktop"
    if not os.path.exists(desktop):
        return
    r = run(["desktop-file-validate", desktop])
    check(r.returncode == 0 and not (r.stdout + r.stderr).strip(),
          f"desktop-file-validate accepts {APP_ID}.desktop " + (r.stdout + r.stderr).strip())
    entry = dict(line.rstrip("\n").split("=", 1) for line in open(desktop) if "=" in line)
    check(os.access(f"{root}/usr/bin/{entry.get('Exec', '').split()[0]}", os.X_OK),
          f"Exec names the installed program ({entry.get('Exec')})")
    check(entry.get("Icon", "").strip() == APP_ID, "Icon names the installed icon")
    check(entry.get("X-Flatpak-RenamedFrom", "") == "velorin.desktop;",
          "launchers pinned under the former name velorin.desktop follow the entry")


def appstream_validate(command, path, what):
    # The validator as software centres run it, and its pedantic form: both
    # must find nothing at all.
    for extra in ([], ["--pedantic"]):
        r = run(["appstreamcli", command, "--no-net", *extra, path])
        issues = [line.strip() for line in r.stdout.splitlines()
                  if re.match(r"\s*[EWIP]: ", line)]
        check(r.returncode == 0 and not issues,
              f"appstreamcli {command} {' '.join(extra)} accepts {what} " + " | ".join(issues))
        if r.returncode != 0:
            print(r.stdout)


def check_metainfo(root, work):
    metainfo = f"{root}/usr/share/metainfo/{APP_ID}.metainfo.xml"
    if not os.path.exists(metainfo):
        return
    appstream_validate("validate", metainfo, "the installed AppStream file")
    appstream_validate("validate-tree", root, "the installed tree")
    component = ET.parse(metainfo).getroot()
    check(component.findtext("id") == APP_ID, f"the AppStream component is {APP_ID}")
    check(component.findtext("launchable") == f"{APP_ID}.desktop",
          f"the AppStream file launches {APP_ID}.desktop")
    check(component.findtext("replaces/id") == "velorin",
          "the AppStream file says it replaces the component's former id velorin")

    # The same template with the screenshots listed, as when they are
    # published: valid, and every listed picture is one of the committed PNGs.
    listed = f"{work}/with-screenshots.metainfo.xml"
    r = run(["cmake", f"-DTEMPLATE={SOURCE}/packaging/{APP_ID}.metainfo.xml.in",
             f"-DOUTPUT={listed}", "-DVERSION=0.0.0",
             "-DSCREENSHOT_URL=https://example.org/velorin/screenshots",
             "-P", f"{SOURCE}/packaging/metainfo.cmake"])
    if not check(r.returncode == 0, "the AppStream template takes a screenshot URL"):
        print(r.stderr)
        return
    appstream_validate("validate", listed, "the AppStream file with screenshots")
    images = [e.text for e in ET.parse(listed).getroot().iter("image")]
    check(len(images) >= 3, f"the AppStream file lists the screenshots ({len(images)})")
    for url in images:
        png = f"{SOURCE}/packaging/screenshots/{url.rsplit('/', 1)[-1]}"
        size = png_size(png) if os.path.exists(png) else None
        check(size is not None and size[0] >= 620, f"{url} is a committed screenshot ({size})")


def check_unit(root, work):
    unit = f"{root}/usr/lib/systemd/user/velorin-server.service"
    if not os.path.exists(unit):
        return
    text = open(unit).read()
    m = re.search(r"^ExecStart=(\S+)", text, re.M)
    check(m is not None and m.group(1) == "/usr/bin/velorin-server",
          f"the unit starts the packaged server ({m.group(1) if m else None})")
    check(re.search(r"^Restart=on-failure$", text, re.M) is not None, "the unit restarts on failure")
    check(re.search(r"^WantedBy=default\.target$", text, re.M) is not None,
          "enabling the unit starts it with the user's session")
    # systemd-analyze checks the executable exists, so the copy points into the root.
    copy_dir = f"{work}/unit"
    os.makedirs(copy_dir, exist_ok=True)
    with open(f"{copy_dir}/velorin-server.service", "w") as f:
        f.write(text.replace("ExecStart=/usr/", f"ExecStart={root}/usr/"))
    runtime = f"{work}/runtime"
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    r = run(["systemd-analyze", "verify", "--user", f"{copy_dir}/velorin-server.service"],
            env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
    check(r.returncode == 0 and not r.stderr.strip() and not r.stdout.strip(),
          "systemd-analyze verify finds nothing in the unit " + r.stderr.strip())


def check_server(root, work):
    server = f"{root}/usr/bin/velorin-server"
    if not os.path.exists(server):
        return
    env = clean_env(work)
    db = f"{work}/db/velorin.sqlite"
    proc = subprocess.Popen([server, "--port", "0", "--db", db], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        m, seen = wait_for_line(proc, proc.stderr, r"listening on (http://[^/\s]+/api)", 60)
        if not check(m is not None, "the installed server starts and says where it listens"):
            print("\n".join(seen[-20:]))
            return
        with urllib.request.urlopen(m.group(1) + "/health", timeout=15) as reply:
            status, body = reply.status, json.loads(reply.read())
        check(status == 200 and body.get("status") == "ok",
              f"/api/health of the installed server answers ok: {status} {body}")
        check(os.path.exists(db), "the server made its fresh database")
    finally:
        rc = stop(proc)
    check(rc == 0, f"the server stops cleanly on SIGTERM (exit {rc})")


def check_app(root, work):
    """The installed app comes up on the session's display from its packaged
    library, with the icon and the window class the desktop entry names."""
    app = f"{root}/usr/bin/velorin"
    if not os.path.exists(app):
        return
    if not check("DISPLAY" in os.environ, "a display to start the app on (run inside scripts/session.sh)"):
        return
    env = clean_env(work)
    env.update(QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software",
               QT_LOGGING_RULES="velorin.startup.info=true", LD_LIBRARY_PATH="",
               QML_IMPORT_PATH="", QML2_IMPORT_PATH="",
               XDG_DATA_DIRS=f"{root}/usr/share:/usr/share")
    proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        # The app library is loaded after the first frame, with the first screen.
        m, seen = wait_for_line(proc, proc.stderr, r"first screen frame after", 90)
        if not check(m is not None, "the installed app draws its first screen"):
            print("\n".join(seen[-20:]))
            return
        with open(f"/proc/{proc.pid}/maps") as f:
            maps = f.read()
        lib = re.search(r"\s(/\S*libvelorin-app\.so)", maps)
        check(lib is not None and lib.group(1).startswith(root),
              f"the app runs on the packaged library ({lib.group(1) if lib else None})")

        windows = run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)]).stdout.split()
        if not check(len(windows) == 1, f"the app shows one window ({windows})"):
            return
        wm_class_prop = run(["xprop", "-id", windows[0], "-notype", "WM_CLASS"]).stdout
        entry = open(f"{root}/usr/share/applications/{APP_ID}.desktop").read()
        wm_class = re.search(r'^WM_CLASS = "([^"]*)", "([^"]*)"', wm_class_prop, re.M)
        startup = re.search(r"^StartupWMClass=(.*)$", entry, re.M)
        check(wm_class is not None and startup is not None
              and wm_class.group(2) == startup.group(1)
              and wm_class.group(1) == "velorin",
              "the window's class is the desktop entry's StartupWMClass "
              f"({wm_class.groups() if wm_class else None})")
        # The icon is set just after the first frame.
        for _ in range(50):
            icon_prop = run(["xprop", "-id", windows[0], "-notype", "-f", "_NET_WM_ICON", "32c",
                             " = $0, $1\\n", "_NET_WM_ICON"]).stdout
            icon = re.search(r"^_NET_WM_ICON = (\d+), (\d+)", icon_prop, re.M)
            if icon:
                break
            time.sleep(0.1)
        check(icon is not None and int(icon.group(1)) > 0 and int(icon.group(2)) > 0,
              f"the window carries an icon ({icon.groups() if icon else icon_prop.strip()[:200]})")
    finally:
        stop(proc)


def check_installable(deb):
    # Resolves Depends against this machine's packages without installing.
    r = run(["apt-get", "install", "--simulate", "--no-install-recommends", deb])
    check(r.returncode == 0 and re.search(r"^Inst velorin ", r.stdout, re.M) is not None,
          "apt-get --simulate can install the package here "
          + (r.stderr.strip() or r.stdout.strip()[-500:]).replace("\n", " | "))


def main():
    work = tempfile.mkdtemp(prefix="velorin-deb-")
    deb = build_package(work)
    if deb:
        print("package:", deb, os.path.getsize(deb), "bytes")
        root = f"{work}/root"
        r = run(["dpkg-deb", "-x", deb, root])
        check(r.returncode == 0, "dpkg-deb -x unpacks the package")
        check_control(deb)
        check_layout(root)
        check_desktop_entry(root)
        check_metainfo(root, work)
        check_unit(root, work)
        check_server(root, work)
        check_app(root, work)
        check_installable(deb)
    if failures:
        print(f"{len(failures)} check(s) failed; the unpacked package is in {work}")
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
