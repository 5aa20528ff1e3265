#!/usr/bin/env python3
"""The shipped executable as a user meets it: on an X display with a window manager, with the
desktop's secret service, against the fake sign-in service and fake cloud.

    on-private-display private-keyring-session.sh real_executable.py [--app-preload LIBRARY]
        [--sends-from PROVIDER | --send-faults | --quit-by-signal | --quit-by-session-end SESSION_MANAGER]
        HALVIC_EMAIL FAKE_SERVICES SHOTS_FOLDER

tests/support/on-private-display gives it a display with a window manager and the screen as a file
(HALVIC_TEST_SCREEN); tests/support/private-keyring-session.sh a private session bus with an unlocked
gnome-keyring, and scratch HOME and XDG folders that both starts of the application share;
--app-preload a library that the application alone gets in LD_PRELOAD. It signs
in through the application's own sign-in sheet with real key presses, archives, trashes, toggles
read, undoes, writes and sends a message, and checks in the fake services' journal that each of
these reached the cloud exactly once; then it quits, starts the application again and checks that
it comes back signed in with its stored mail on screen before the cloud answers. Each quit is made
with something open over the window: File > Quit chosen with the pointer over the sign-in sheet,
Ctrl+Q over Mail operations, the settings, and a compose window holding an unsent draft, and the
window manager's close of the main window over Mail operations, after its close of a compose
window has closed only that window. With --sends-from the run is another, shorter one: the
account is of the provider the cloud names PROVIDER ("icloud"), and a new message and a reply in
one of its threads are sent, each reaching the cloud once and ending sent as the application's
own log says. With --send-faults the cloud fails sends as told: a send answered 500, then
after a restart 503 with Retry-After, 409 "in_progress" and success, reaches the provider once
under one key, the compose window's texts (read from the accessibility bus) saying at each step
what the application does, its Check send status making its request; a send the provider refuses
reads failed with the reason and goes out as a new attempt, edited, under a new key. With --quit-by-signal the run is another still: with the cloud holding its
answers, a thread is shown (its read change the request in flight) and archived (queued behind
it), and the process gets SIGTERM as from a service manager; the cloud lets go once it has ended,
and after a restart each of the two changes has reached the cloud once, the archive after the
cloud's record of the read change was found. With --quit-by-session-end the same, but the process
is not signalled: it runs as a client of the desktop's session manager SESSION_MANAGER
(tests/support/SessionManagerMain.cpp), and the session ends as at a logout; the application
quits from its own handling of the manager's request to save its data. The sign-in state is read from the application itself,
after the sign-in and after each restart: the account controls its window exposes on the
desktop's accessibility bus. Screenshots of every step go to SHOTS_FOLDER."""

import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

EMAIL = "ada@example.com"
PASSWORD = "correct horse"
WINDOW_TITLE = "halvic email"
COMPOSE_TITLE = "New Message"
STARTED = time.monotonic()


def log(text):
    print("%6.1fs %s" % (time.monotonic() - STARTED, text), file=sys.stderr, flush=True)


class Failure(Exception):
    pass


class Screen:
    """One look at the whole screen, from the file the X server keeps it in: an X window dump of
    32-bit pixels, least significant byte first (blue, green, red, unused), row after row."""

    def __init__(self, path):
        with open(path, "rb") as file:
            data = file.read()
        fields = struct.unpack(">25I", data[:100])
        header, self.width, self.height = fields[0], fields[4], fields[5]
        byte_order, bits, self.stride, colours = fields[7], fields[11], fields[12], fields[19]
        if bits != 32 or byte_order != 0:
            raise Failure("the screen file holds %d-bit pixels in byte order %d" % (bits, byte_order))
        self.data = memoryview(data)[header + 12 * colours:]

    def clip(self, box):
        x, y, width, height = box
        x, y = max(0, x), max(0, y)
        return x, y, max(0, min(width, self.width - x)), max(0, min(height, self.height - y))

    def pixels(self, box):
        """The pixels of `box` (x, y, width, height), row after row."""
        x, y, width, height = self.clip(box)
        return b"".join(self.data[(y + row) * self.stride + 4 * x:(y + row) * self.stride + 4 * (x + width)]
                        for row in range(height))

    def save_png(self, path):
        rgb = bytearray(self.width * self.height * 3)
        whole = self.pixels((0, 0, self.width, self.height))
        rgb[0::3], rgb[1::3], rgb[2::3] = whole[2::4], whole[1::4], whole[0::4]
        line = self.width * 3
        raw = b"".join(b"\0" + bytes(rgb[row * line:(row + 1) * line]) for row in range(self.height))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        with open(path, "wb") as file:
            file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                       + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def nearly_equal(first, second):
    """The same picture but for at most 2% of its pixels (a caret, a hover, anti-aliasing)."""
    if len(first) != len(second):
        return False
    if first == second:
        return True
    a, b = memoryview(first).cast("I"), memoryview(second).cast("I")
    differing = sum(1 for one, other in zip(a, b) if one != other)
    return differing * 50 <= len(a)


def ink(raw):
    """Where `raw` has text: its dark pixels as 1, the rest 0 (a selected row's background is not ink)."""
    pixels = memoryview(raw).cast("I")
    return bytes(1 if (value & 0xFF) < 100 and (value >> 8 & 0xFF) < 100 and (value >> 16 & 0xFF) < 100 else 0
                 for value in pixels)


def list_box(left, top):
    """The rows of the mailbox list, from the window's top-left corner."""
    return (left + 250, top + 150, 280, 300)


def distinct_colours(raw):
    return len(set(memoryview(raw).cast("I")))


# A drawn window or sheet, with anti-aliased text, shows thousands of colours; a blank first frame
# with the pointer over it fewer than a hundred.
DRAWN_COLOURS = 500


# The filled buttons' colour, blue-green-red, and how far a pixel may be from it (a hover, a press).
BUTTON = (0xCD, 0x54, 0x18)
BUTTON_TOLERANCE = 48


def buttons(screen, box):
    """The centres of the filled (accent-coloured) buttons in `box`, top to bottom, left to right:
    areas of the colour at least 40 x 16 pixels, which text in that colour never is."""
    x0, y0, width, height = screen.clip(box)
    step = 2
    cells = set()
    for row in range(0, height, step):
        at = (y0 + row) * screen.stride + 4 * x0
        line = screen.data[at:at + 4 * width]
        for column in range(0, width, step):
            b, g, r = line[4 * column], line[4 * column + 1], line[4 * column + 2]
            if (abs(b - BUTTON[0]) <= BUTTON_TOLERANCE and abs(g - BUTTON[1]) <= BUTTON_TOLERANCE
                    and abs(r - BUTTON[2]) <= BUTTON_TOLERANCE):
                cells.add((column // step, row // step))
    found = []
    while cells:
        first = cells.pop()
        area, todo = [first], [first]
        while todo:
            cx, cy = todo.pop()
            for near in ((cx + 1, cy), (cx - 1, cy), (cx, cy + 1), (cx, cy - 1)):
                if near in cells:
                    cells.remove(near)
                    area.append(near)
                    todo.append(near)
        xs, ys = [c[0] for c in area], [c[1] for c in area]
        left, right, top, bottom = min(xs), max(xs), min(ys), max(ys)
        w, h = (right - left + 1) * step, (bottom - top + 1) * step
        if w >= 40 and h >= 16 and len(area) * step * step * 2 >= w * h:
            found.append((x0 + (left + right + 1) * step // 2, y0 + (top + bottom + 1) * step // 2))
    return sorted(found, key=lambda centre: (centre[1], centre[0]))


class Run:
    def __init__(self, app, fakes, shots, screen_file):
        self.app_path = app
        self.fakes_path = fakes
        self.shots = shots
        self.screen_file = screen_file
        self.scratch = tempfile.mkdtemp(prefix="halvic-real-app.")
        self.processes = []
        self.app = None
        self.app_log = None
        self.shot_index = 0
        self.fake_environment = {}
        self.journal_path = os.path.join(self.scratch, "journal.jsonl")
        self.toggled = self.undone = None
        self.preload = None
        self.provider = None
        self.session_manager_path = None
        self.messages = None
        self.session_manager = None

    # --- processes ---------------------------------------------------------------------------

    def spawn(self, arguments, log_name, environment=None):
        log_file = open(os.path.join(self.shots, log_name), "wb")
        process = subprocess.Popen(arguments, stdout=log_file, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   env=environment or os.environ)
        self.processes.append(process)
        return process

    def wait_for_window_manager(self):
        # The manager owns the screen's selection once it runs.
        self.wait_for(lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                             capture_output=True, text=True).stdout.find("window id") >= 0,
                      30, "the window manager to start")

    def start_fakes(self):
        environment_file = os.path.join(self.scratch, "fake-services.env")
        log_file = open(os.path.join(self.shots, "fake-services.log"), "wb")
        provider = ["--provider", self.provider] if self.provider else []
        messages = ["--messages", str(self.messages)] if self.messages else []
        self.fakes = subprocess.Popen([self.fakes_path, "--environment", environment_file, "--journal",
                                       self.journal_path] + provider + messages, stdin=subprocess.PIPE, stdout=log_file,
                                      stderr=subprocess.STDOUT)
        self.processes.append(self.fakes)
        self.wait_for(lambda: os.path.exists(environment_file), 30, "the fake services to listen")
        with open(environment_file) as file:
            for line in file:
                name, _, value = line.strip().partition("=")
                if name:
                    self.fake_environment[name] = value

    def start_session_manager(self):
        """Starts the desktop's session manager and gives the address a client reaches it at."""
        environment_file = os.path.join(self.scratch, "session-manager.env")
        self.session_manager_log = os.path.join(self.shots, "session-manager.log")
        log_file = open(self.session_manager_log, "wb")
        self.session_manager = subprocess.Popen([self.session_manager_path, "--environment", environment_file],
                                                stdin=subprocess.PIPE, stdout=log_file, stderr=subprocess.STDOUT)
        self.processes.append(self.session_manager)
        self.wait_for(lambda: os.path.exists(environment_file), 30, "the session manager to listen")
        with open(environment_file) as file:
            name, _, value = file.read().strip().partition("=")
        if name != "SESSION_MANAGER" or not value:
            raise Failure("the session manager wrote no address: %r" % name)
        return value

    def session_events(self):
        with open(self.session_manager_log) as file:
            return [line.split() for line in file if line.endswith("\n")]

    def start_app(self, name, session=None):
        environment = dict(os.environ)
        environment.update(self.fake_environment)
        # The desktop's session manager the application registers with, when there is one.
        environment.pop("SESSION_MANAGER", None)
        if session:
            environment["SESSION_MANAGER"] = session
        # The window exposes its controls to the desktop's accessibility bus, where the run reads
        # the sign-in state from the application itself.
        environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        if self.preload:
            environment["LD_PRELOAD"] = " ".join(filter(None, (self.preload, environment.get("LD_PRELOAD"))))
        self.app_log = os.path.join(self.shots, name + ".log")
        self.app = self.spawn([self.app_path, "--halvic-email-env-overrides"], name + ".log", environment)
        self.window = self.wait_for(lambda: self.find_window(WINDOW_TITLE), 90, "the main window")
        self.activate(self.window)
        log("%s: the main window is up" % name)

    def find_window(self, title):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                               capture_output=True, text=True)
        windows = found.stdout.split()
        return windows[0] if windows else None

    def activate(self, window):
        subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True, timeout=10)
        self.wait_for(lambda: subprocess.run(["xdotool", "getactivewindow"], capture_output=True,
                                             text=True).stdout.strip() == window, 10, "the window to be active")

    def check_app_alive(self):
        if self.app is not None and self.app.poll() is not None:
            raise Failure("the application ended with %s; its log: %s" % (self.app.returncode, self.app_log))

    def quit_app(self, how="Ctrl+Q"):
        # As a user quits: the application's own quit shortcut (or what the caller did), then the
        # process ends by itself.
        if how == "Ctrl+Q":
            self.key("ctrl+q")
        try:
            code = self.app.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure("the application did not quit within a minute of %s" % how)
        if code != 0:
            raise Failure("the application quit with %s; its log: %s" % (code, self.app_log))
        self.processes.remove(self.app)
        self.app = None
        log("the application quit")

    def stop_all(self):
        if os.path.exists(self.journal_path):
            shutil.copy(self.journal_path, os.path.join(self.shots, "journal.jsonl"))
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.scratch, ignore_errors=True)

    # --- input and output --------------------------------------------------------------------

    def key(self, *keys):
        self.check_app_alive()
        subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "60", *keys], check=True, timeout=30)

    def type(self, text):
        self.check_app_alive()
        subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "40", text], check=True, timeout=60)

    def click_at(self, x, y):
        self.check_app_alive()
        log("click at %d,%d" % (x, y))
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True, timeout=10)

    def grab(self):
        return Screen(self.screen_file)

    def shot(self, name):
        """A look at the screen, kept as a numbered PNG file."""
        screen = self.grab()
        self.shot_index += 1
        screen.save_png(os.path.join(self.shots, "%02d-%s.png" % (self.shot_index, name)))
        return screen

    def wait_for(self, condition, seconds, what):
        deadline = time.monotonic() + seconds
        while True:
            self.check_app_alive()
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                self.shot("timed-out")
                raise Failure("timed out waiting for " + what)
            time.sleep(0.1)

    def settled(self, box, condition=lambda screen: True, seconds=30, what="the screen to settle"):
        """The screen once `condition` holds for it and `box` has shown the same picture for half a
        second (a window that is still drawing, slowed down by the sanitizers, can pause for less)."""
        looks = []

        def steady():
            look = (time.monotonic(), self.grab())
            if not condition(look[1]):
                looks.clear()
                return None
            picture = look[1].pixels(box)
            while looks and not nearly_equal(looks[0][1].pixels(box), picture):
                looks.pop(0)
            looks.append(look)
            return look[1] if look[0] - looks[0][0] >= 0.5 else None
        return self.wait_for(steady, seconds, what)

    def account_state(self):
        """What the window's header shows: "signed-in" (the account button), "signed-out" (the
        sign-in button), or the empty text while neither shows yet."""
        self.check_app_alive()
        probe = subprocess.run([ACCOUNT_PROBE_PYTHON, "-c", ACCOUNT_PROBE, os.path.basename(self.app_path)],
                               capture_output=True, text=True, timeout=60)
        if probe.returncode != 0:
            raise Failure("the accessibility probe failed: %s" % probe.stderr.strip()[-400:])
        return probe.stdout.strip()

    def extents(self, name):
        """Where the window's control `name` (its "&" left out) shows, on the screen: x, y, width,
        height, as the application itself tells the accessibility bus; None while none shows."""
        self.check_app_alive()
        probe = subprocess.run([ACCOUNT_PROBE_PYTHON, "-c", EXTENTS_PROBE, os.path.basename(self.app_path), name],
                               capture_output=True, text=True, timeout=60)
        if probe.returncode != 0:
            raise Failure("the accessibility probe failed: %s" % probe.stderr.strip()[-400:])
        values = probe.stdout.split()
        return tuple(int(value) for value in values) if len(values) == 4 else None

    def click_control(self, name, what):
        """A real click at the middle of the control `name`, once it shows."""
        x, y, width, height = self.wait_for(lambda: self.extents(name), 30, what)
        self.click_at(x + width // 2, y + height // 2)
        return x, y, width, height

    def window_texts(self, title):
        """What the application's window `title` shows, as it tells the accessibility bus: a list
        of (name, role, enabled, x, y, width, height) of its showing controls and texts."""
        self.check_app_alive()
        probe = subprocess.run([ACCOUNT_PROBE_PYTHON, "-c", TEXTS_PROBE, os.path.basename(self.app_path), title],
                               capture_output=True, text=True, timeout=60)
        if probe.returncode != 0:
            raise Failure("the accessibility probe failed: %s" % probe.stderr.strip()[-400:])
        return [tuple(item) for item in json.loads(probe.stdout or "[]")]

    def close_window(self, window):
        """The window manager's close, as its title bar's button sends it."""
        self.check_app_alive()
        subprocess.run(["wmctrl", "-i", "-c", window], check=True, timeout=10)

    def wait_for_account_state(self, wanted, what):
        """Waits until the window shows exactly `wanted` and records it; fails at once on the other."""
        other = "signed-out" if wanted == "signed-in" else "signed-in"
        seen = []

        def shown():
            state = self.account_state()
            seen.append(state)
            if state == other:
                self.shot(what.replace(" ", "-") + "-" + other)
                raise Failure("%s: the window shows the application %s" % (what, other))
            return state == wanted
        self.wait_for(shown, 60, "the window to show the application %s (%s)" % (wanted, what))
        log("%s: the application shows itself %s" % (what, wanted))

    # --- the fake services' journal ----------------------------------------------------------

    def journal(self):
        if not os.path.exists(self.journal_path):
            return []
        with open(self.journal_path) as file:
            return [json.loads(line) for line in file if line.endswith("\n")]

    def cloud_posts(self, path):
        return [entry for entry in self.journal()
                if entry["service"] == "cloud" and entry["method"] == "POST" and entry["path"] == path]

    def wait_for_posts(self, path, count, what, seconds=30):
        self.wait_for(lambda: len(self.cloud_posts(path)) >= count, seconds, what)
        log(what + " reached the cloud")
        return self.cloud_posts(path)


# Read with Debian's own Python, which has the accessibility bindings; the script itself may run
# under another one. It prints what the application's window shows of its account, as the
# application itself exposes it: the names of the header's account controls that are showing.
ACCOUNT_PROBE = r"""
import sys
import pyatspi

WANTED = {"Manage Halvic account": "signed-in", "Sign In or Sign Up": "signed-out"}
found = set()


def walk(node, depth):
    if node is None or depth > 60:
        return
    try:
        name = node.name
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
        count = node.childCount
    except Exception:
        return
    if not showing and depth > 1:
        return
    if name in WANTED:
        found.add(WANTED[name])
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        walk(child, depth + 1)


desktop = pyatspi.Registry.getDesktop(0)
for index in range(desktop.childCount):
    application = desktop.getChildAtIndex(index)
    if application is not None and application.name == sys.argv[1]:
        walk(application, 0)
print(" ".join(sorted(found)))
"""
ACCOUNT_PROBE_PYTHON = "/usr/bin/python3"

# Prints the screen extents of the first showing control of the application whose name, its "&"
# left out, is the one asked for.
EXTENTS_PROBE = r"""
import sys
import pyatspi

wanted = sys.argv[2]


def walk(node, depth):
    if node is None or depth > 60:
        return None
    try:
        name = node.name or ""
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
        count = node.childCount
    except Exception:
        return None
    if not showing and depth > 1:
        return None
    if depth > 1 and name.replace("&", "") == wanted:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if box.width > 0 and box.height > 0:
            return box
    for index in range(count):
        try:
            found = walk(node.getChildAtIndex(index), depth + 1)
        except Exception:
            continue
        if found is not None:
            return found
    return None


desktop = pyatspi.Registry.getDesktop(0)
for index in range(desktop.childCount):
    application = desktop.getChildAtIndex(index)
    if application is not None and application.name == sys.argv[1]:
        box = walk(application, 0)
        if box is not None:
            print(box.x, box.y, box.width, box.height)
            break
"""


# Prints, as one JSON list, what the application's window titled as asked shows: each showing
# control's name (its "&" left out), role, whether it takes input and its screen extents, in the
# tree's order.
TEXTS_PROBE = r"""
import json
import sys
import pyatspi

found = []


def walk(node, depth):
    if node is None or depth > 60:
        return
    try:
        name = (node.name or "").replace("&", "")
        states = node.getState()
        count = node.childCount
        role = node.getRoleName()
    except Exception:
        return
    if not states.contains(pyatspi.STATE_SHOWING) and depth > 0:
        return
    if name:
        try:
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            where = [box.x, box.y, box.width, box.height]
        except Exception:
            where = [0, 0, 0, 0]
        found.append([name, role, states.contains(pyatspi.STATE_ENABLED)] + where)
    for index in range(count):
        try:
            walk(node.getChildAtIndex(index), depth + 1)
        except Exception:
            continue


desktop = pyatspi.Registry.getDesktop(0)
for index in range(desktop.childCount):
    application = desktop.getChildAtIndex(index)
    if application is None or application.name != sys.argv[1]:
        continue
    for window in range(application.childCount):
        frame = application.getChildAtIndex(window)
        if frame is not None and frame.name == sys.argv[2]:
            walk(frame, 0)
print(json.dumps(found))
"""


def operation_key(entry):
    """What names one operation for the cloud: the idempotency key, else the operation id."""
    if entry.get("idempotencyKey"):
        return entry["idempotencyKey"]
    body = entry.get("body") or {}
    return body.get("operationId") or body.get("operation_id") or json.dumps(body, sort_keys=True)


def main():
    arguments = sys.argv[1:]
    preload = None
    if arguments[:1] == ["--app-preload"] and len(arguments) > 1:
        preload, arguments = arguments[1], arguments[2:]
    provider = None
    if arguments[:1] == ["--sends-from"] and len(arguments) > 1:
        provider, arguments = arguments[1], arguments[2:]
    by_signal = arguments[:1] == ["--quit-by-signal"]
    if by_signal:
        arguments = arguments[1:]
    send_faults = arguments[:1] == ["--send-faults"]
    if send_faults:
        arguments = arguments[1:]
    session_manager = None
    if arguments[:1] == ["--quit-by-session-end"] and len(arguments) > 1:
        session_manager, arguments = arguments[1], arguments[2:]
    if len(arguments) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    for tool in ("xdotool", "xprop", "xwininfo", "wmctrl"):
        if not shutil.which(tool):
            print("real_executable.py: %s is not installed (scripts/setup installs it)" % tool, file=sys.stderr)
            return 1
    screen_file = os.environ.get("HALVIC_TEST_SCREEN")
    if not os.environ.get("DISPLAY") or not screen_file:
        print("real_executable.py: run it through tests/support/on-private-display", file=sys.stderr)
        return 1
    app, fakes, shots = arguments
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    if not os.path.exists(ACCOUNT_PROBE_PYTHON) or subprocess.run(
            [ACCOUNT_PROBE_PYTHON, "-c", "import pyatspi"], capture_output=True).returncode != 0:
        print("real_executable.py: %s cannot import pyatspi (scripts/setup installs python3-pyatspi)"
              % ACCOUNT_PROBE_PYTHON, file=sys.stderr)
        return 1
    run = Run(app, fakes, shots, screen_file)
    run.preload = preload
    run.provider = provider
    run.session_manager_path = session_manager
    try:
        if provider:
            sends_scenario(run)
        elif by_signal:
            quit_from_outside_scenario(run, "signal")
        elif send_faults:
            send_faults_scenario(run)
        elif session_manager:
            quit_from_outside_scenario(run, "session")
        else:
            scenario(run)
    except Failure as failure:
        print("FAIL: %s (screenshots and logs in %s)" % (failure, shots), file=sys.stderr)
        return 1
    finally:
        run.stop_all()
    if send_faults:
        print("PASS: each send reached the provider once, as the compose window said at each step")
    else:
        print("PASS: signed in, every operation reached the cloud once, and a restart came back signed in")
    return 0


def scenario(run):
    run.wait_for_window_manager()
    run.start_fakes()
    run.start_app("first-start")
    signed_out = drawn_window(run, "signed-out")
    sheet_draws_and_escape_closes_it(run, signed_out)
    quit_with_the_sign_in_sheet_open(run)
    sign_in(run)
    triage(run)
    compose_and_send(run)
    before_quit = drawn_window(run, "before-quit")
    left, top, _, _ = window_geometry(run)
    stored_mail = ink(before_quit.pixels(list_box(left, top)))
    open_mail_operations(run)
    run.quit_app()
    posts = check_each_operation_once(run)
    restart(run, stored_mail, posts)
    quit_with_a_draft_open(run)
    close_from_the_window_manager(run)


# Where things are, from the window's top-left and top-right corners, at its first size (1200 x 780).
FIRST_ROW = ("left", 380, 300)
MAIL_OPERATIONS = ("left", 466, 124)
MAIL_IN_SIDEBAR = ("left", 80, 129)
# The sixth row of the list.
LOWER_ROW = ("left", 386, 533)


def window_geometry(run, window=None):
    info = subprocess.run(["xwininfo", "-id", window or run.window], capture_output=True, text=True).stdout
    values = {}
    for line in info.splitlines():
        name, _, value = line.strip().partition(":")
        values[name] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def click(run, place):
    left, top, width, _ = window_geometry(run)
    corner, dx, dy = place
    run.click_at(left + dx if corner == "left" else left + width + dx, top + dy)


def content_box(run, window=None):
    left, top, width, height = window_geometry(run, window)
    return (left + 20, top + 60, width - 40, height - 80)


def sheet_box(run):
    # Sheets are centred on the window; Mail operations, the largest, is about 760 x 720 at most.
    left, top, width, height = window_geometry(run)
    return (left + width // 2 - 400, top + height // 2 - 370, 800, 740)


def drawn_window(run, name, window=None):
    """The screen once the window shows its content at its final size (not a blank first frame)."""
    box = content_box(run, window)
    run.settled(box, lambda screen: distinct_colours(screen.pixels(box)) >= DRAWN_COLOURS, 180, "the window to draw")
    return run.shot(name)


def sheet_draws_and_escape_closes_it(run, signed_out):
    run.click_control("Sign In or Sign Up", "the header's sign-in button")
    box = sheet_box(run)
    screen = run.settled(box, lambda screen: distinct_colours(screen.pixels(box)) >= DRAWN_COLOURS, 20,
                         "the sign-in sheet to draw its title, fields and buttons")
    raw = run.shot("sheet-drawn").pixels(box)
    dark = sum(1 for i in range(0, len(raw), 4) if max(raw[i], raw[i + 1], raw[i + 2]) < 40)
    if dark * 4 > len(raw) // 2:
        raise Failure("the sign-in sheet is mostly black")
    if nearly_equal(screen.pixels(box), signed_out.pixels(box)):
        raise Failure("the sign-in sheet did not open")
    # Its Continue button, the sheet's only filled one.
    sheet_buttons = buttons(screen, box)
    if not sheet_buttons:
        raise Failure("the sign-in sheet shows no Continue button")
    # Escape closes it: the button is gone and the window settles without it. (The window behind
    # may still be finishing its own first load, so it is not compared with an earlier look.)
    run.key("Escape")
    run.settled(box, lambda screen: not any(centre in sheet_buttons for centre in buttons(screen, box)), 10,
                "Escape to close the sign-in sheet")
    log("the sign-in sheet drew and Escape closed it")


def quit_with_the_sign_in_sheet_open(run):
    """The sign-in sheet holds back the window's own keys and dims the window, but not its menu
    bar: File opens under the pointer, and its Quit ends the application."""
    run.click_control("Sign In or Sign Up", "the header's sign-in button")
    box = sheet_box(run)
    run.settled(box, lambda screen: buttons(screen, box), 20, "the sign-in sheet to open")
    run.shot("sign-in-sheet-before-quit")
    run.click_control("File", "the menu bar's File")
    x, y, width, height = run.wait_for(lambda: run.extents("Quit"), 30, "File's Quit to show")
    run.shot("file-menu-over-the-sign-in-sheet")
    run.click_at(x + width // 2, y + height // 2)
    run.quit_app("File > Quit")
    run.start_app("after-quit-from-sign-in")
    drawn_window(run, "started-again-signed-out")


def open_mail_operations(run):
    box = sheet_box(run)
    click(run, MAIL_OPERATIONS)
    run.settled(box, lambda screen: buttons(screen, box), 30, "the Mail operations sheet to open")
    run.shot("mail-operations-before-quit")


def quit_with_a_draft_open(run):
    """Ctrl+Q in a compose window that holds an unsent draft ends the application."""
    run.start_app("draft-start")
    drawn_window(run, "draft-start")
    run.key("ctrl+n")
    compose = run.wait_for(lambda: run.find_window(COMPOSE_TITLE), 30, "the compose window")
    run.activate(compose)
    drawn_window(run, "draft-compose-opened", compose)
    run.type("carol@example.com")
    run.key("Tab", "Tab", "Tab")
    run.type("Not sent")
    run.shot("draft-before-quit")
    run.quit_app()


def open_compose_with_a_draft(run, name, subject):
    run.key("ctrl+n")
    compose = run.wait_for(lambda: run.find_window(COMPOSE_TITLE), 30, "the compose window")
    run.activate(compose)
    drawn_window(run, name, compose)
    run.type("dave@example.com")
    run.key("Tab", "Tab", "Tab")
    run.type(subject)
    return compose


def close_from_the_window_manager(run):
    """The window manager's close of a compose window closes that window only; its close of the
    main window, with Mail operations open over it and another compose window open beside it,
    ends the application."""
    run.start_app("window-manager-start")
    drawn_window(run, "window-manager-start")
    compose = open_compose_with_a_draft(run, "window-manager-compose", "Kept by the close")
    run.close_window(compose)
    run.wait_for(lambda: not run.find_window(COMPOSE_TITLE), 30, "the compose window to close")
    time.sleep(1)
    run.check_app_alive()
    log("the window manager closed the compose window, and the application runs on")
    run.activate(run.window)
    open_compose_with_a_draft(run, "window-manager-second-compose", "Open at the close")
    run.activate(run.window)
    open_mail_operations(run)
    run.close_window(run.window)
    run.quit_app("the window manager's close of the main window")


def sign_in(run):
    before = run.grab()
    # The window's first frame draws only its frame, the menu bar and the list; the header and its
    # button come a moment later.
    run.click_control("Sign In or Sign Up", "the header's sign-in button")
    box = sheet_box(run)
    run.settled(box, lambda screen: not nearly_equal(screen.pixels(box), before.pixels(box)), 20,
                "the sign-in sheet to open")
    run.type(EMAIL)
    run.key("Tab")
    run.type(PASSWORD)
    run.key("Return")
    run.wait_for(lambda: any(e["service"] == "cloud" and e["path"].startswith("/api/mail/messages")
                             for e in run.journal()), 60, "the signed-in app to read the mailbox")
    drawn_window(run, "signed-in")
    run.wait_for_account_state("signed-in", "after signing in")
    log("signed in")


READ = "/api/mail/messages/read"


def step(run, keys, path, what):
    """Presses `keys` and returns the one new request to `path` they made."""
    before = len(run.cloud_posts(path))
    run.key(*keys)
    posts = run.wait_for_posts(path, before + 1, what)
    run.shot(what.replace(" ", "-"))
    return posts[before]


def read_updates(entry):
    return {(update["emailId"], update["isRead"]) for update in entry["body"]["updates"]}


def new_read_post(run, before, wanted, what):
    """The first request to the read endpoint after the first `before` that `wanted` accepts."""
    def found():
        return next((entry for entry in run.cloud_posts(READ)[before:] if wanted(read_updates(entry))), None)
    entry = run.wait_for(found, 30, what)
    log(what + " reached the cloud")
    return entry


def show_thread(run, row, what):
    """Clicks a thread nothing has touched yet (every thread of the fake mailbox starts unread) and
    waits until it is shown and its change to read has reached the cloud."""
    before = len(run.cloud_posts(READ))
    click(run, row)
    new_read_post(run, before, lambda updates: any(read for _, read in updates), what + " to be read")
    run.settled(content_box(run))


def triage(run):
    show_thread(run, FIRST_ROW, "the first thread")
    before = len(run.cloud_posts(READ))
    step(run, ("ctrl+e",), "/api/archive", "the archive")
    # The thread shown next is read on display: its change is the newest card of Mail operations.
    run.wait_for_posts(READ, before + 1, "the thread shown after the archive to be read")
    undo_archive(run)
    step(run, ("ctrl+Delete",), "/api/mail/messages/trash", "the trash")
    show_thread(run, LOWER_ROW, "the sixth thread")
    # Marking it unread is the only change that sends isRead false; showing a thread never does.
    before = len(run.cloud_posts(READ))
    run.key("ctrl+shift+u")
    run.toggled = new_read_post(run, before, lambda updates: not any(read for _, read in updates),
                                "the read toggle")
    run.shot("the-read-toggle")
    # Undo takes back the newest change of the read state: the same messages, the other way.
    inverse = {(email, not read) for email, read in read_updates(run.toggled)}
    before = run.cloud_posts(READ).index(run.toggled) + 1
    run.key("ctrl+z")
    run.undone = new_read_post(run, before, lambda updates: updates == inverse, "the undo of the read toggle")
    run.shot("the-undo-of-the-read-toggle")


def undo_archive(run):
    """An archive is taken back from Mail operations: its card's Check status brings the cloud's
    undo window, and with it an Undo archive button beside Check status."""
    box = sheet_box(run)
    click(run, MAIL_OPERATIONS)
    # Close, and Check status on the cards of the read change of the thread shown after the archive
    # (the newest, first), of the archive, and of the read change of the archived thread.
    screen = run.settled(box, lambda screen: len(buttons(screen, box)) == 4, 30,
                         "the Mail operations sheet to show its three cards")
    run.shot("mail-operations")
    archive_check_status = buttons(screen, box)[2]
    run.click_at(*archive_check_status)

    # The checked card moves to the top (the sheet lists the most recently updated first).
    def undo_offered(screen):
        found = buttons(screen, box)
        beside = [(x, y) for x, y in found
                  if any(abs(y - other_y) <= 3 and other_x < x for other_x, other_y in found)]
        return beside[0] if beside else None
    screen = run.settled(box, undo_offered, 30, "Undo archive to be offered")
    run.shot("undo-archive-offered")
    run.click_at(*undo_offered(screen))
    run.wait_for_posts("/api/archive/undo", 1, "the undo of the archive")
    run.shot("the-undo-of-the-archive")
    run.key("Escape")
    run.settled(box, lambda screen: not buttons(screen, box), 10, "Escape to close Mail operations")


def compose_and_send(run):
    before = len(run.cloud_posts("/api/mail/send"))
    run.key("ctrl+n")
    compose = run.wait_for(lambda: run.find_window(COMPOSE_TITLE), 30, "the compose window")
    run.activate(compose)
    drawn_window(run, "compose-opened", compose)
    run.type("bob@example.com")
    # Past Cc and Bcc to the subject: text in those would be refused as no address.
    run.key("Tab", "Tab", "Tab")
    run.type("Hello from the real app")
    left, top, _, _ = window_geometry(run, compose)
    run.click_at(left + 300, top + 350)
    run.type("Sent through the fake cloud.")
    run.shot("compose")
    run.key("ctrl+Return")
    run.wait_for_posts("/api/mail/send", before + 1, "the send")
    run.wait_for(lambda: not run.find_window(COMPOSE_TITLE), 30, "the compose window to close")
    wait_for_sent(run, before + 1)
    run.activate(run.window)


def sends_ended(run):
    """How the background sends of this start ended, as the application's log says: True for one
    the provider accepted, False for one whose window came back."""
    if not run.app_log or not os.path.exists(run.app_log):
        return []
    with open(run.app_log, errors="replace") as file:
        return [line.rstrip().endswith("accepted: true") for line in file if "background send ended" in line]


def wait_for_sent(run, count):
    """Waits until `count` sends of this start ended accepted; one that did not fails the run."""
    def ended():
        outcomes = sends_ended(run)
        if not all(outcomes):
            run.shot("send-not-accepted")
            raise Failure("a send did not end sent (its compose window came back); see %s" % run.app_log)
        return len(outcomes) >= count
    run.wait_for(ended, 30, "the send to end sent")
    # A window that comes back would say the send was not confirmed after all.
    time.sleep(1)
    if run.find_window(COMPOSE_TITLE) or run.find_window("Re: .*") or not all(sends_ended(run)):
        raise Failure("a compose window came back after the send")
    log("the send ended sent")


def reply_and_send(run):
    before = len(run.cloud_posts("/api/mail/send"))
    show_thread(run, FIRST_ROW, "the thread replied to")
    run.key("ctrl+r")
    compose = run.wait_for(lambda: run.find_window("Re: .*"), 30, "the reply's compose window")
    run.activate(compose)
    drawn_window(run, "reply-opened", compose)
    # The reply's body has the focus; its recipient and subject are filled in.
    run.type("Thanks, see you then.")
    run.shot("reply")
    run.key("ctrl+Return")
    posts = run.wait_for_posts("/api/mail/send", before + 1, "the reply")
    run.wait_for(lambda: not run.find_window("Re: .*"), 30, "the reply's window to close")
    wait_for_sent(run, 2)
    if posts[-1]["body"].get("mode") != "reply":
        raise Failure("the reply went out as %r" % posts[-1]["body"].get("mode"))
    run.activate(run.window)


def sends_scenario(run):
    run.wait_for_window_manager()
    run.start_fakes()
    run.start_app("sends-start")
    drawn_window(run, "sends-signed-out")
    sign_in(run)
    compose_and_send(run)
    reply_and_send(run)
    sends = run.cloud_posts("/api/mail/send")
    keys = [entry.get("idempotencyKey") for entry in sends]
    if len(sends) != 2 or len(set(keys)) != 2:
        raise Failure("the two sends made %d requests under %d keys" % (len(sends), len(set(keys))))
    run.quit_app()


def quit_from_outside_scenario(run, how):
    """The application ended from outside, by SIGTERM (`how` "signal") or by the end of the
    desktop's session ("session"), with a change unanswered and another queued behind it."""
    run.wait_for_window_manager()
    # A mailbox larger than the warm-up's fetch window, so that body fetches are still under way
    # when the cloud starts holding its answers: the way out must end those too.
    run.messages = 200
    run.start_fakes()
    session = run.start_session_manager() if how == "session" else None
    run.start_app("first-start", session)
    if session:
        run.wait_for(lambda: any(event[0] == "registered" for event in run.session_events()), 30,
                     "the application to register with the session manager")
    sign_in(run)
    run.fakes.stdin.write(b"hold\n")
    run.fakes.stdin.flush()
    run.wait_for(lambda: any(e.get("command") == "hold" for e in run.journal()), 10, "the cloud to hold")
    # The thread shown is read on display; the cloud holds that change's answer.
    before = len(run.cloud_posts(READ))
    show_thread(run, FIRST_ROW, "the first thread")
    toggled = run.cloud_posts(READ)[before]
    # The archive of the same thread waits behind the unanswered read change in the account's chain.
    run.key("ctrl+e")
    time.sleep(1)
    run.shot("archive-queued-behind-the-toggle")
    if run.cloud_posts("/api/archive"):
        raise Failure("the archive went out before the read change was answered")
    if how == "signal":
        log("SIGTERM to the application")
        run.app.send_signal(signal.SIGTERM)
        run.quit_app("SIGTERM")
    else:
        end_the_session(run)
    if run.cloud_posts("/api/archive"):
        raise Failure("the archive went out on the way out")
    run.fakes.stdin.write(b"release\n")
    run.fakes.stdin.flush()
    run.wait_for(lambda: any(e.get("command") == "release" for e in run.journal()), 10, "the cloud to let go")
    released = len(run.journal())
    run.start_app("second-start")
    run.wait_for_posts("/api/archive", 1, "the archive recorded at the quit", seconds=60)
    # Left a few seconds for a second send of either to show.
    time.sleep(3)
    journal = run.journal()
    toggle_key = operation_key(toggled)
    for path, key, what in ((READ, toggle_key, "the read change"),
                            ("/api/archive", None, "the archive")):
        sent = [e for e in run.cloud_posts(path) if key is None or operation_key(e) == key]
        if len(sent) != 1:
            raise Failure("%s reached the cloud %d times" % (what, len(sent)))
    archive = run.cloud_posts("/api/archive")[0]
    archive_at = journal.index(archive)
    archived = set(archive["body"].get("emailIds", []))
    toggled_ids = {email for email, _ in read_updates(toggled)}
    if not archived & toggled_ids:
        raise Failure("the archive was of other messages than the read change: %s, %s"
                      % (archived, toggled_ids))
    # The restarted application asked for the read change's record, after the cloud had carried
    # it out, before it sent the archive.
    lookups = [i for i, e in enumerate(journal) if i >= released and e["service"] == "cloud"
               and e["method"] == "GET" and e["path"] == "/api/mail/commands"]
    if not lookups or lookups[0] > archive_at:
        raise Failure("the archive went out before the read change's record was looked up")
    log("each change reached the cloud once, the archive after the read change")
    run.quit_app()


# What the compose window says of a send the cloud did not take, and of one it has no record of.
UNCONFIRMED = ("The send result could not be confirmed. Check Sent mail; Halvic will not send this draft "
               "again automatically.")
NOT_SENT = "Halvic Mail cloud has no record of this send, so it was not sent. Send it again when ready."
SEND = "/api/mail/send"


def tell_fakes(run, command):
    """Steers the fake cloud and waits until the command is in force."""
    before = sum(1 for e in run.journal() if e.get("command") == command)
    run.fakes.stdin.write(command.encode() + b"\n")
    run.fakes.stdin.flush()
    run.wait_for(lambda: sum(1 for e in run.journal() if e.get("command") == command) > before, 10,
                 "the fake cloud to take " + command)


def delivered(run):
    """The plain bodies of the sends that reached the provider, as the fake cloud reports them."""
    tell_fakes(run, "deliveries")
    return [e for e in run.journal() if e.get("command") == "deliveries"][-1]["delivered"]


def send_lookups(run):
    return [e for e in run.journal() if e["service"] == "cloud" and e["method"] == "GET"
            and e["path"].startswith(SEND)]


def shown(texts, name):
    return next((item for item in texts if item[0] == name), None)


def window_says(run, title, wanted, what, seconds=30):
    """Waits until the window `title` shows every text of `wanted`; returns what it shows then.
    (Whether a control takes input is not read from the bus: the toolkit reports every control of
    the window enabled there, so a disabled Send is shown by pressing it instead.)"""
    def says():
        if not run.find_window(title):
            return None
        texts = run.window_texts(title)
        return texts if all(shown(texts, name) for name in wanted) else None
    try:
        texts = run.wait_for(says, seconds, what)
    except Failure:
        if run.find_window(title):
            log("the window showed: %s" % [item[0] for item in run.window_texts(title)])
        raise
    run.shot(what.replace(" ", "-"))
    log("%s: the window says %s" % (what, "; ".join(wanted)))
    return texts


def unconfirmed(run, title, wait, what):
    """The window says the send is unconfirmed and offers the check; its Send, pressed, sends
    nothing, and nothing goes out by itself for `wait` seconds."""
    window_says(run, title, [UNCONFIRMED, "\u26A0 Send unconfirmed", "Check send status"], what)
    count = len(run.cloud_posts(SEND))
    press(run, title, "Send")
    nothing_more_sent(run, count, wait, what)


def press(run, title, name):
    """A real click at the middle of the window's control `name`."""
    item = run.wait_for(lambda: shown(run.window_texts(title), name), 30, name + " to show")
    x, y, width, height = item[3:7]
    run.click_at(x + width // 2, y + height // 2)


def nothing_more_sent(run, count, seconds, what):
    """Proves that no further send request comes for `seconds`: a wait that must show nothing
    happening, so it is fixed, bounded past the cloud's Retry-After (3 s) where one was given; a
    send made later still shows in the counts each later step takes."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        run.check_app_alive()
        if len(run.cloud_posts(SEND)) != count:
            run.shot("sent-again")
            raise Failure("%s: the draft was sent again by itself (%d requests)" % (what, len(run.cloud_posts(SEND))))
        time.sleep(0.2)


def write_and_send(run, subject, body):
    run.activate(run.window)
    run.key("ctrl+n")
    compose = run.wait_for(lambda: run.find_window(COMPOSE_TITLE), 30, "the compose window")
    run.activate(compose)
    drawn_window(run, "compose-" + subject.replace(" ", "-"), compose)
    run.type("bob@example.com")
    run.key("Tab", "Tab", "Tab")
    run.type(subject)
    left, top, _, _ = window_geometry(run, compose)
    run.click_at(left + 300, top + 350)
    run.type(body)
    run.key("ctrl+Return")


def send_ended(run, accepted):
    """Waits for the newest background send of this start to end as `accepted` says."""
    def ended():
        outcomes = sends_ended(run)
        return outcomes and outcomes[-1] == accepted
    run.wait_for(ended, 30, "the send to end " + ("sent" if accepted else "not taken"))


def checked(run, title, finding, what):
    """The window's Check send status asks the cloud and says what it found."""
    before = len(send_lookups(run))
    press(run, title, "Check send status")
    run.wait_for(lambda: len(send_lookups(run)) > before, 30, what + ": the check's request")
    return window_says(run, title, [finding], what + ": the check's finding")


def into_fault(run, title, fault, wait, what):
    """The user's Send into a fault: the window says unconfirmed with Send disabled, nothing goes
    out while it waits (`wait` seconds), and its check finds the send not sent."""
    tell_fakes(run, fault)
    before = len(run.cloud_posts(SEND))
    run.activate(run.wait_for(lambda: run.find_window(title), 30, "the draft's window"))
    press(run, title, "Send")
    run.wait_for_posts(SEND, before + 1, what)
    send_ended(run, False)
    unconfirmed(run, title, wait, what)
    checked(run, title, "Checked: Not sent.", what)
    window_says(run, title, [NOT_SENT], what + ": not sent")


def send_faults_scenario(run):
    """A send answered 500, then after a restart 503 with Retry-After, 409 "in_progress" and
    success: sent once, as the window said at each step; a send refused for good, then sent again
    as a new attempt under a new key."""
    run.wait_for_window_manager()
    run.start_fakes()
    run.start_app("faults-first-start")
    sign_in(run)
    subject = "Sent as the window says"
    tell_fakes(run, "send-fault server-error")
    write_and_send(run, subject, "Once only.")
    run.wait_for_posts(SEND, 1, "the send answered 500")
    send_ended(run, False)
    # Longer than any wait of the application's own: nothing goes out by itself in the session.
    unconfirmed(run, subject, 4, "after the 500")
    run.quit_app()

    # The next start looks the send up, finds no record and sends nothing: the draft is not sent,
    # and its card in Mail operations opens it again.
    run.start_app("faults-second-start")
    run.wait_for(lambda: send_lookups(run), 60, "the next start to look the send up")
    nothing_more_sent(run, 1, 4, "at the next start")
    box = sheet_box(run)
    click(run, MAIL_OPERATIONS)
    run.settled(box, lambda screen: buttons(screen, box), 30, "the Mail operations sheet to open")
    run.shot("mail-operations-after-the-restart")
    run.click_control("Open draft", "the send card's Open draft")
    window_says(run, subject, [NOT_SENT], "the draft opened from its card")

    into_fault(run, subject, "send-fault unavailable 3", 5, "the send answered 503")
    into_fault(run, subject, "send-fault in-progress", 3, "the send answered 409")
    before = len(run.cloud_posts(SEND))
    press(run, subject, "Send")
    run.wait_for_posts(SEND, before + 1, "the send the cloud takes")
    send_ended(run, True)
    run.wait_for(lambda: not run.find_window(subject), 30, "the sent draft's window to close")
    sends = run.cloud_posts(SEND)
    keys = {entry.get("idempotencyKey") for entry in sends}
    if len(sends) != 4 or len(keys) != 1 or None in keys:
        raise Failure("the draft made %d send requests under %d keys" % (len(sends), len(keys)))
    if delivered(run) != ["Once only."]:
        raise Failure("the provider got %r" % delivered(run))
    log("sent once, under one key, after four requests")
    # Mail operations is still open over the main window, where it holds back the window's keys.
    run.activate(run.window)
    run.key("Escape")
    run.settled(box, lambda screen: not buttons(screen, box), 10, "Escape to close Mail operations")

    # Refused for good: "Send failed" with the reason; the check asks; a new attempt, edited, goes
    # out under a new key that names the refused one.
    refused = "Refused then sent again"
    tell_fakes(run, "send-fate refused")
    write_and_send(run, refused, "See you at one.")
    run.wait_for_posts(SEND, 5, "the send the provider refuses")
    send_ended(run, False)
    window_says(run, refused, ["\u26A0 Send failed", "Provider rejected", "Prepare new send attempt"],
                "after the refusal")
    press(run, refused, "Send")
    nothing_more_sent(run, 5, 2, "Send pressed after the refusal")
    checked(run, refused, "Checked: Failed.", "the refused send")
    press(run, refused, "Prepare new send attempt")
    texts = window_says(run, refused, ["A new attempt is prepared. Review the current recipients, content, and "
                                       "attachments before sending."], "the new attempt")
    left, top, _, _ = window_geometry(run, run.find_window(refused))
    run.click_at(left + 300, top + 350)
    run.key("ctrl+End")
    run.type(" Or two.")
    press(run, refused, "Send")
    run.wait_for_posts(SEND, 6, "the new attempt")
    send_ended(run, True)
    run.wait_for(lambda: not run.find_window(refused), 30, "the new attempt's window to close")
    first, second = run.cloud_posts(SEND)[4:6]
    if first.get("idempotencyKey") == second.get("idempotencyKey") or not second["body"].get("retryOf"):
        raise Failure("the new attempt went out under the refused send's key or names no earlier send")
    if delivered(run) != ["Once only.", "See you at one. Or two."]:
        raise Failure("the provider got %r" % delivered(run))
    log("the refused send went out again as a new attempt under a new key")
    run.quit_app()

    # The start after: nothing of either goes out again.
    run.start_app("faults-third-start")
    drawn_window(run, "faults-third-start")
    nothing_more_sent(run, 6, 4, "at the start after")
    if len(delivered(run)) != 2:
        raise Failure("a send reached the provider again at the start after")
    run.quit_app()


def end_the_session(run):
    """Ends the desktop's session as a logout does: the manager asks the application to save its
    data for a shutdown, waits for its answer, tells it to die and waits until it has gone."""
    log("the desktop's session ends")
    run.session_manager.stdin.write(b"end\n")
    run.session_manager.stdin.flush()
    run.quit_app("the session's end")
    try:
        code = run.session_manager.wait(timeout=90)
    except subprocess.TimeoutExpired:
        raise Failure("the session manager did not end after the application quit")
    events = run.session_events()
    log("the session manager saw: %s" % "; ".join(" ".join(event) for event in events))
    # What the client did once the session ended, without its id.
    ended = events.index(["ending", "the", "session"]) if ["ending", "the", "session"] in events else len(events)
    ending = [event[:1] + event[2:] for event in events[ended:]]
    if code != 0 or ["save-yourself-done", "success"] not in ending or ["closed"] not in ending:
        raise Failure("the application did not answer the session's end with a successful save (the manager "
                      "ended with %s)" % code)
    # Ended by its own handling of the save, not by the manager's die alone.
    with open(run.app_log, errors="replace") as file:
        if "Quitting at the end of the desktop's session." not in file.read():
            raise Failure("the application did not quit from its handling of the session's end")


def check_each_operation_once(run):
    posts = [e for e in run.journal() if e["service"] == "cloud" and e["method"] == "POST"]
    keys = {}
    for entry in posts:
        key = (entry["path"], operation_key(entry))
        keys[key] = keys.get(key, 0) + 1
    repeated = [key for key, count in keys.items() if count > 1]
    if repeated:
        raise Failure("operations reached the cloud more than once: %s" % repeated)
    for path in ("/api/archive", "/api/archive/undo", "/api/mail/messages/trash", "/api/mail/send"):
        if len(run.cloud_posts(path)) != 1:
            raise Failure("%s reached the cloud %d times" % (path, len(run.cloud_posts(path))))
    # The toggle, and its undo after it; the rest are threads read as they were shown.
    reads = run.cloud_posts(READ)
    after_toggle = reads[reads.index(run.toggled) + 1:]
    for what, entry, among in (("the read toggle", run.toggled, reads), ("its undo", run.undone, after_toggle)):
        count = sum(1 for other in among if read_updates(other) == read_updates(entry))
        if count != 1:
            raise Failure("%s reached the cloud %d times" % (what, count))
    return posts


def restart(run, stored_mail, posts):
    # The cloud keeps its answers back: what the window shows comes from the store alone.
    run.fakes.stdin.write(b"hold\n")
    run.fakes.stdin.flush()
    run.wait_for(lambda: any(e.get("command") == "hold" for e in run.journal()), 10, "the cloud to hold")
    run.start_app("second-start")
    drawn_window(run, "restarted")
    # It starts on the Overview; the mailbox is a click away, its rows straight from the store.
    click(run, MAIL_IN_SIDEBAR)
    left, top, _, _ = window_geometry(run)
    box = list_box(left, top)
    run.wait_for(lambda: nearly_equal(ink(run.grab().pixels(box)), stored_mail), 30,
                 "the stored mail to show as it did before the quit")
    run.shot("stored-mail")
    log("the restarted application shows its stored mail with the cloud holding its answers")
    # Read from the application itself, not from what it sent: a restart that signed out would
    # make no request at all.
    run.wait_for_account_state("signed-in", "after the restart")
    if any(e["service"] == "signIn" and e["method"] == "POST" and "sign_ins" in e["path"]
           for e in run.journal()[len(posts):]):
        raise Failure("the restarted app signed in again")
    run.fakes.stdin.write(b"release\n")
    run.fakes.stdin.flush()
    # The settings shown, Quit ends the application as from the mailbox.
    before = run.grab()
    box = content_box(run)
    run.key("ctrl+comma")
    run.settled(box, lambda screen: not nearly_equal(screen.pixels(box), before.pixels(box)), 30,
                "the settings to show")
    run.shot("settings-before-quit")
    run.quit_app()
    check_each_operation_once(run)


if __name__ == "__main__":
    sys.exit(main())
