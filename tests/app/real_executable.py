#!/usr/bin/env python3
"""The shipped executable as a user meets it: on an X display with a window manager, with the
desktop's secret service, against the fake sign-in service and fake cloud.

    real_executable.py HALVIC_EMAIL FAKE_SERVICES SHOTS_FOLDER

Run inside tests/support/private-keyring-session.sh (a private session bus with an unlocked
gnome-keyring, and scratch HOME and XDG folders that both starts of the application share). It
signs in through the application's own sign-in sheet with real key presses, archives, trashes,
toggles read, undoes, writes and sends a message, and checks in the fake services' journal that
each of these reached the cloud exactly once; then it quits, starts the application again and
checks that it comes back signed in with its stored mail on screen before the cloud answers.
Screenshots of every step go to SHOTS_FOLDER."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

EMAIL = "ada@example.com"
PASSWORD = "correct horse"
WINDOW_TITLE = "halvic email"


class Failure(Exception):
    pass


class Run:
    def __init__(self, app, fakes, shots):
        self.app_path = app
        self.fakes_path = fakes
        self.shots = shots
        self.scratch = tempfile.mkdtemp(prefix="halvic-real-app.")
        self.processes = []
        self.app = None
        self.app_log = None
        self.shot_index = 0
        self.display = None
        self.fake_environment = {}
        self.journal_path = os.path.join(self.scratch, "journal.jsonl")

    # --- processes ---------------------------------------------------------------------------

    def spawn(self, arguments, log_name, environment=None):
        log = open(os.path.join(self.shots, log_name), "wb")
        process = subprocess.Popen(arguments, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   env=environment or os.environ)
        self.processes.append(process)
        return process

    def start_display(self):
        if os.environ.get("DISPLAY"):
            # A display of this run's own (tests/support/on-private-display), with its manager.
            self.display = os.environ["DISPLAY"]
            self.wait_for_window_manager()
            return
        read_end, write_end = os.pipe()
        process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x900x24",
                                    "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.shots, "xvfb.log"), "wb"))
        self.processes.append(process)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise Failure("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.display
        if shutil.which("openbox"):
            self.spawn(["openbox", "--sm-disable"], "openbox.log")
            self.wait_for_window_manager()

    def wait_for_window_manager(self):
        # The manager owns the screen's selection once it runs.
        self.wait_for(lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                             capture_output=True, text=True).stdout.find("window id") >= 0,
                      30, "the window manager to start")

    def start_fakes(self):
        environment_file = os.path.join(self.scratch, "fake-services.env")
        log = open(os.path.join(self.shots, "fake-services.log"), "wb")
        self.fakes = subprocess.Popen([self.fakes_path, "--environment", environment_file, "--journal",
                                       self.journal_path], stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(self.fakes)
        self.wait_for(lambda: os.path.exists(environment_file), 30, "the fake services to listen")
        with open(environment_file) as file:
            for line in file:
                name, _, value = line.strip().partition("=")
                if name:
                    self.fake_environment[name] = value

    def start_app(self, name):
        environment = dict(os.environ)
        environment.update(self.fake_environment)
        environment["QT_QPA_PLATFORM"] = "xcb"
        environment.pop("QT_QUICK_BACKEND", None)
        environment.pop("QSG_RENDER_LOOP", None)
        self.app_log = os.path.join(self.shots, name + ".log")
        self.app = self.spawn([self.app_path, "--halvic-email-env-overrides"], name + ".log", environment)
        self.window = self.wait_for(self.find_window, 90, "the main window")
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window], capture_output=True, timeout=10)
        subprocess.run(["xdotool", "windowsize", "--sync", self.window, "1280", "840"], capture_output=True,
                       timeout=10)

    def find_window(self):
        self.check_app_alive()
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + WINDOW_TITLE + "$"],
                               capture_output=True, text=True)
        windows = found.stdout.split()
        return windows[0] if windows else None

    def check_app_alive(self):
        if self.app is not None and self.app.poll() is not None:
            raise Failure("the application ended with %s; its log: %s" % (self.app.returncode, self.app_log))

    def quit_app(self):
        # As a user quits: the application's own quit shortcut, then the process ends by itself.
        self.key("ctrl+q")
        try:
            code = self.app.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure("the application did not quit within a minute of Ctrl+Q")
        if code != 0:
            raise Failure("the application quit with %s; its log: %s" % (code, self.app_log))
        self.processes.remove(self.app)
        self.app = None

    def stop_all(self):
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

    def shot(self, name):
        self.shot_index += 1
        path = os.path.join(self.shots, "%02d-%s.png" % (self.shot_index, name))
        subprocess.run(["import", "-window", "root", path], capture_output=True, timeout=30)
        return path

    def wait_for(self, condition, seconds, what):
        deadline = time.monotonic() + seconds
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                self.shot("timed-out")
                raise Failure("timed out waiting for " + what)
            time.sleep(0.1)

    # --- the fake services' journal ----------------------------------------------------------

    def journal(self):
        if not os.path.exists(self.journal_path):
            return []
        with open(self.journal_path) as file:
            return [json.loads(line) for line in file if line.strip()]

    def cloud_posts(self, path):
        return [entry for entry in self.journal()
                if entry["service"] == "cloud" and entry["method"] == "POST" and entry["path"] == path]

    def wait_for_posts(self, path, count, what, seconds=30):
        self.wait_for(lambda: len(self.cloud_posts(path)) >= count, seconds, what)
        return self.cloud_posts(path)


def operation_key(entry):
    """What names one operation for the cloud: the idempotency key, else the operation id."""
    if entry.get("idempotencyKey"):
        return entry["idempotencyKey"]
    body = entry.get("body") or {}
    return body.get("operationId") or body.get("operation_id") or json.dumps(body, sort_keys=True)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    for tool in ("Xvfb", "xdotool", "xprop", "import"):
        if not shutil.which(tool):
            print("real_executable.py: %s is not installed (scripts/setup installs it)" % tool, file=sys.stderr)
            return 1
    app, fakes, shots = sys.argv[1:]
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    run = Run(app, fakes, shots)
    try:
        scenario(run)
    except Failure as failure:
        print("FAIL: %s (screenshots and logs in %s)" % (failure, shots), file=sys.stderr)
        return 1
    finally:
        run.stop_all()
    print("PASS: signed in, every operation reached the cloud once, and a restart came back signed in")
    return 0


def scenario(run):
    run.start_display()
    run.start_fakes()
    run.start_app("first-start")
    signed_out = drawn_window(run, "signed-out")
    sheet_draws_and_escape_closes_it(run, signed_out)
    sign_in(run)
    triage(run)
    compose_and_send(run)
    before_quit = run.shot("before-quit")
    run.quit_app()
    posts = check_each_operation_once(run)
    restart(run, before_quit, posts)


# Where things are, from the window's top-left and top-right corners, at 1280 x 840.
SIGN_IN_BUTTON = ("right", -86, 49)
FIRST_ROW = ("left", 380, 300)
MAIL_OPERATIONS = ("left", 466, 124)
# In Mail operations, the archive is the second card, under the read change of the next thread.
ARCHIVE_CHECK_STATUS = ("left", 639, 522)
UNDO_ARCHIVE = ("left", 707, 522)


def window_origin(run):
    info = subprocess.run(["xwininfo", "-id", run.window], capture_output=True, text=True).stdout
    values = {}
    for line in info.splitlines():
        name, _, value = line.strip().partition(":")
        values[name] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def click(run, place):
    left, top, width, _ = window_origin(run)
    corner, dx, dy = place
    x = left + dx if corner == "left" else left + width + dx
    print("click at %d,%d (window at %d,%d, %d wide)" % (x, top + dy, left, top, width), file=sys.stderr)
    subprocess.run(["xdotool", "mousemove", str(x), str(top + dy), "click", "1"], check=True, timeout=10)


def pixels(path, box):
    """The raw RGB bytes of `box` (x, y, width, height) of a screenshot."""
    x, y, width, height = box
    return subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage",
                           "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout


def nearly_equal(first, second):
    """The same picture but for at most 2% of its pixels (a caret, a hover, anti-aliasing)."""
    if len(first) != len(second):
        return False
    differing = sum(1 for i in range(0, len(first) - 2, 3) if first[i:i + 3] != second[i:i + 3])
    return differing * 3 * 50 <= len(first)


def distinct_colours(raw):
    return len({raw[i:i + 3] for i in range(0, len(raw) - 2, 3)})


def drawn_window(run, name):
    """A screenshot once the window shows its content at its final size (not a blank first frame)."""
    left, top, width, height = window_origin(run)
    box = (left + 20, top + 60, width - 40, height - 80)
    shots = []

    def settled():
        shots.append(run.shot(name))
        if distinct_colours(pixels(shots[-1], box)) < 20:
            return False
        return len(shots) > 1 and nearly_equal(pixels(shots[-2], box), pixels(shots[-1], box))
    run.wait_for(settled, 180, "the window to draw")
    return shots[-1]


def sheet_draws_and_escape_closes_it(run, signed_out):
    click(run, SIGN_IN_BUTTON)
    left, top, width, height = window_origin(run)
    # The sheet is centred on the window, at most 480 x 640.
    box = (left + width // 2 - 200, top + height // 2 - 250, 400, 500)
    run.wait_for(lambda: distinct_colours(pixels(run.shot("sheet"), box)) > 20, 20,
                 "the sign-in sheet to draw its title, fields and buttons")
    raw = pixels(run.shot("sheet-drawn"), box)
    dark = sum(1 for i in range(0, len(raw) - 2, 3) if max(raw[i], raw[i + 1], raw[i + 2]) < 40)
    if dark * 3 > len(raw) // 2:
        raise Failure("the sign-in sheet is mostly black")
    # Escape closes it: the window looks as it did before the sheet opened.
    run.key("Escape")
    before = pixels(signed_out, box)
    run.wait_for(lambda: nearly_equal(pixels(run.shot("sheet-escaped"), box), before), 10,
                 "Escape to close the sign-in sheet")


def sign_in(run):
    click(run, SIGN_IN_BUTTON)
    time.sleep(1)
    run.type(EMAIL)
    run.key("Tab")
    run.type(PASSWORD)
    run.key("Return")
    run.wait_for(lambda: any(e["service"] == "cloud" and e["path"].startswith("/api/mail/messages")
                             for e in run.journal()), 60, "the signed-in app to read the mailbox")
    run.shot("signed-in")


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


def triage(run):
    click(run, FIRST_ROW)
    step(run, ("ctrl+e",), "/api/archive", "the archive")
    # The thread shown next is read on display: its change is the newest card of Mail operations.
    run.wait_for_posts(READ, 1, "the thread shown after the archive to be read")
    undo_archive(run)
    step(run, ("ctrl+Delete",), "/api/mail/messages/trash", "the trash")
    toggled = step(run, ("ctrl+shift+u",), READ, "the read toggle")
    # Undo takes back the newest change of the read state: the same messages, the other way.
    undone = step(run, ("ctrl+z",), READ, "the undo of the read toggle")
    if read_updates(undone) != {(email, not read) for email, read in read_updates(toggled)}:
        raise Failure("the undo sent %s after the toggle sent %s" % (undone["body"], toggled["body"]))


def undo_archive(run):
    """An archive is taken back from Mail operations, where its card offers Undo archive."""
    left, top, width, height = window_origin(run)
    box = (left + width // 2 - 200, top + height // 2 - 250, 400, 500)
    before = pixels(run.shot("before-mail-operations"), box)
    click(run, MAIL_OPERATIONS)
    shots = []

    def sheet_settled():
        shots.append(pixels(run.shot("mail-operations"), box))
        return (not nearly_equal(before, shots[-1]) and len(shots) > 1
                and nearly_equal(shots[-2], shots[-1]))
    run.wait_for(sheet_settled, 30, "the Mail operations sheet to draw")
    # The cloud's undo window comes with the archive's status, which Check status asks for.
    lookups = len([e for e in run.journal() if e["service"] == "cloud" and e["method"] == "GET"])
    click(run, ARCHIVE_CHECK_STATUS)
    run.wait_for(lambda: len([e for e in run.journal() if e["service"] == "cloud" and e["method"] == "GET"]) > lookups,
                 30, "the archive's status lookup")
    shots.clear()
    run.wait_for(lambda: sheet_settled() and not nearly_equal(before, shots[-1]), 30, "Undo archive to be offered")
    click(run, UNDO_ARCHIVE)
    run.wait_for_posts("/api/archive/undo", 1, "the undo of the archive")
    run.shot("the-undo-of-the-archive")
    run.key("Escape")


def compose_and_send(run):
    before = len(run.cloud_posts("/api/mail/send"))
    run.key("ctrl+n")
    time.sleep(2)
    run.type("bob@example.com")
    run.key("Tab")
    run.type("Hello from the real app")
    run.key("Tab")
    run.type("Sent through the fake cloud.")
    run.shot("compose")
    run.key("ctrl+Return")
    run.wait_for_posts("/api/mail/send", before + 1, "the send")
    run.shot("sent")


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
    # The toggle and its undo, and a read change when the thread was opened, if it was unread.
    if len(run.cloud_posts(READ)) not in (2, 3):
        raise Failure("%s reached the cloud %d times" % (READ, len(run.cloud_posts(READ))))
    return posts


def restart(run, before_quit, posts):
    # The cloud keeps its answers back: what the window shows comes from the store alone.
    run.fakes.stdin.write(b"hold\n")
    run.fakes.stdin.flush()
    run.wait_for(lambda: any(e.get("command") == "hold" for e in run.journal()), 10, "the cloud to hold")
    run.start_app("second-start")
    left, top, width, height = window_origin(run)
    box = (left + 250, top + 150, 400, 300)
    expected = pixels(before_quit, box)
    run.wait_for(lambda: nearly_equal(pixels(run.shot("restarted"), box), expected), 30,
                 "the stored mail to show as it did before the quit")
    if any(e["service"] == "signIn" and e["method"] == "POST" and "sign_ins" in e["path"]
           for e in run.journal()[len(posts):]):
        raise Failure("the restarted app signed in again")
    run.fakes.stdin.write(b"release\n")
    run.fakes.stdin.flush()
    run.quit_app()
    check_each_operation_once(run)


if __name__ == "__main__":
    sys.exit(main())
