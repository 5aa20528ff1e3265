#!/usr/bin/env python3
"""A draft written while the first sync is still paging in, in the shipped executable.

    on-private-display private-keyring-session.sh compose_during_first_sync.py [--app-preload LIBRARY]
        [--compose-seconds S] [--kill-after S | --send] [--render-loop LOOP]
        HALVIC_EMAIL FAKE_SERVICES SHOTS_FOLDER

The fake cloud holds hundreds of messages and answers each page of the mailbox's list eight seconds
late. The run signs in through the sheet and presses Ctrl+N as the sheet closes, so that the compose
window opens while the main window's list still grows page by page, both windows drawing at once.
It types a recipient and a subject, then keeps typing into the body for --compose-seconds (10 by
default), checking that the application lives throughout and that the list grew meanwhile, and
closes the window. It logs how long the recipient and the subject took from the window's opening
until the window showed them on the accessibility bus ("filled in S s").

With --send it sends the draft once filled, in place of the typing, and logs when the send reached
the fake cloud, counted from the application's start ("the send reached the cloud S s after the
start"). --render-loop names Qt Quick's render loop for the application (QSG_RENDER_LOOP), in place
of the one it chooses itself.

With --kill-after S it instead kills the application (SIGKILL) S seconds after the first key of
the typing, still within the first sync, starts it again and checks that the draft is back: its
compose window is offered again, with the recipient and every key of the subject typed more than a
second before the kill (and none that was not typed).

tests/app/compose-stress runs it many times, each on a fresh display and keyring."""

import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_executable as app  # noqa: E402

MESSAGES = 650
PAGE_DELAY_MS = 8000
# The first sync asks for 200 messages a page.
PAGES = -(-MESSAGES // 200)
RECIPIENT = "dave@example.com"

class Run(app.Run):
    def start_fakes(self):
        # The same fakes, with a mailbox that takes several slow pages to list.
        real_path = self.fakes_path
        wrapper = os.path.join(self.scratch, "slow-fakes")
        with open(wrapper, "w") as file:
            file.write('#!/bin/sh\nexec "%s" "$@" --messages %d --slow-pages %d\n'
                       % (real_path, MESSAGES, PAGE_DELAY_MS))
        os.chmod(wrapper, 0o755)
        self.fakes_path = wrapper
        try:
            super().start_fakes()
        finally:
            self.fakes_path = real_path

    def pages_served(self):
        return len([entry for entry in self.journal()
                    if entry["service"] == "cloud" and entry["method"] == "GET"
                    and entry["path"] == "/api/mail/messages"])

    def start_app_beside_its_windows(self, name):
        """Starts the application as start_app does, without making the main window the active one:
        a window it offers again at its start may take the focus first."""
        activate, self.activate = self.activate, lambda window: None
        try:
            self.start_app(name)
        finally:
            self.activate = activate

    def kill_app(self):
        self.app.send_signal(signal.SIGKILL)
        self.app.wait(timeout=30)
        self.processes.remove(self.app)
        self.app = None
        app.log("the application was killed")


def sign_in_and_compose(run):
    """Signs in and presses Ctrl+N as the sheet closes; returns the compose window."""
    before = run.grab()
    run.click_control("Sign In or Sign Up", "the header's sign-in button")
    box = app.sheet_box(run)
    run.settled(box, lambda screen: not app.nearly_equal(screen.pixels(box), before.pixels(box)), 20,
                "the sign-in sheet to open")
    run.type(app.EMAIL)
    run.key("Tab")
    run.type(app.PASSWORD)
    run.key("Return")
    run.wait_for(lambda: run.pages_served() >= 1, 60, "the first sync to ask for its first page")
    run.key("ctrl+n")
    compose = run.wait_for(lambda: run.find_window(app.COMPOSE_TITLE), 30, "the compose window")
    opened = time.monotonic()
    app.log("the compose window opened with %d page(s) of the first sync asked for" % run.pages_served())
    run.activate(compose)
    return compose, opened


SUBJECT = "Written during the first sync"


def fill(run, opened):
    """Types the recipient and the subject; returns once the window shows both."""
    run.type(RECIPIENT)
    run.key("Tab", "Tab", "Tab")
    run.type(SUBJECT)
    run.wait_for(lambda: shows_text(run, SUBJECT) and shows_text(run, RECIPIENT), 60,
                 "the compose window to show the recipient and the subject")
    app.log("filled in %.1f s" % (time.monotonic() - opened))


def compose_and_send(run):
    compose, opened = sign_in_and_compose(run)
    fill(run, opened)
    left, top, _, _ = app.window_geometry(run, compose)
    run.click_at(left + 300, top + 350)
    run.type("Sent during the first sync.")
    run.key("ctrl+Return")
    run.wait_for_posts("/api/mail/send", 1, "the send", seconds=60)
    app.log("the send reached the cloud %.1f s after the start" % (time.monotonic() - run.started))
    run.wait_for(lambda: not run.find_window(app.COMPOSE_TITLE), 30, "the compose window to close")
    run.check_app_alive()
    run.quit_app()


def compose_and_close(run, seconds):
    compose, opened = sign_in_and_compose(run)
    pages_at_open = run.pages_served()
    fill(run, opened)
    left, top, _, _ = app.window_geometry(run, compose)
    run.click_at(left + 300, top + 350)
    deadline = opened + seconds
    words = 0
    while time.monotonic() < deadline:
        run.type("word%d " % words)
        words += 1
    run.check_app_alive()
    pages = run.pages_served() - pages_at_open
    app.log("typed %d words over %.1f s while %d more page(s) came in" % (words, time.monotonic() - opened, pages))
    if pages < 1:
        raise app.Failure("the list did not change while the compose window was open")
    run.shot("composed")
    run.close_window(compose)
    run.wait_for(lambda: not run.find_window(app.COMPOSE_TITLE), 30, "the compose window to close")
    time.sleep(2)
    run.check_app_alive()
    run.quit_app()


# Prints "found" when a showing control of the application holds the text asked for: its name, or
# the text of an editable field.
TEXT_PROBE = r"""
import sys
import pyatspi

wanted = sys.argv[2]


def holds(node):
    if (node.name or "") == wanted:
        return True
    try:
        text = node.queryText()
    except Exception:
        return False
    return text.getText(0, text.characterCount) == wanted


def walk(node, depth):
    if node is None or depth > 60:
        return False
    try:
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
        count = node.childCount
    except Exception:
        return False
    if not showing and depth > 1:
        return False
    if depth > 1 and holds(node):
        return True
    for index in range(count):
        try:
            if walk(node.getChildAtIndex(index), depth + 1):
                return True
        except Exception:
            continue
    return False


desktop = pyatspi.Registry.getDesktop(0)
for index in range(desktop.childCount):
    application = desktop.getChildAtIndex(index)
    if application is not None and application.name == sys.argv[1] and walk(application, 0):
        print("found")
        break
"""


def shows_text(run, text):
    run.check_app_alive()
    probe = subprocess.run([app.ACCOUNT_PROBE_PYTHON, "-c", TEXT_PROBE, os.path.basename(run.app_path), text],
                           capture_output=True, text=True, timeout=60)
    return probe.stdout.strip() == "found"


def window_title(window):
    """The window's title as the application sets it (UTF-8, which the old name property can lose)."""
    found = subprocess.run(["xprop", "-id", window, "-notype", "_NET_WM_NAME"], capture_output=True, text=True)
    _, _, value = found.stdout.partition("=")
    value = value.strip()
    return json.loads(value) if value.startswith('"') else ""


def compose_windows(run):
    """The application's shown windows other than the main one, with their titles."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.app.pid)],
                           capture_output=True, text=True)
    titled = [(window, window_title(window)) for window in found.stdout.split() if window != run.window]
    return [(window, title) for window, title in titled
            if title == app.COMPOSE_TITLE or title.endswith(" — " + app.WINDOW_TITLE)]


def kill_while_composing(run, kill_after, subject):
    sign_in_and_compose(run)
    started = time.monotonic()
    run.type(RECIPIENT)
    run.key("Tab", "Tab", "Tab")
    recipient_typed = time.monotonic()
    # Key by key, each with the moment it was typed.
    keys = []
    for end in range(1, len(subject) + 1):
        if time.monotonic() >= started + kill_after:
            break
        run.type(subject[end - 1])
        keys.append((time.monotonic(), subject[:end]))
    remaining = started + kill_after - time.monotonic()
    if remaining > 0:
        time.sleep(remaining)
    if run.pages_served() >= PAGES:
        raise app.Failure("the first sync may have ended before the kill")
    run.shot("before-the-kill")
    killed = time.monotonic()
    run.kill_app()
    # Everything typed more than a second before the kill must be back; the last second may not.
    kept = [text for at, text in keys if at <= killed - 1.0]
    required = kept[-1] if kept else ""
    typed = keys[-1][1] if keys else ""
    app.log("killed %.1f s after the first key, the subject at %r (%r more than a second before)"
            % (killed - started, typed, required))
    if recipient_typed > killed - 1.0:
        raise app.Failure("the recipient was typed less than a second before the kill: nothing to check")

    run.start_app_beside_its_windows("after-the-kill")
    windows = run.wait_for(lambda: compose_windows(run), 60,
                           "the compose window of the draft typed before the kill to be offered again")
    if len(windows) != 1:
        raise app.Failure("%d compose windows came back: %s" % (len(windows), windows))
    window, title = windows[0]
    shown = "" if title == app.COMPOSE_TITLE else title.rsplit(" — ", 1)[0]
    if not shown.startswith(required) or not typed.startswith(shown):
        raise app.Failure("the reopened draft's subject is %r; typed were %r, %r of them over a second "
                          "before the kill" % (shown, typed, required))
    run.activate(window)
    app.drawn_window(run, "draft-after-the-kill", window)
    run.wait_for(lambda: shows_text(run, RECIPIENT), 30, "the reopened window to show the recipient")
    app.log("the draft typed before the kill came back in its window: to %s, subject %r" % (RECIPIENT, shown))


def main():
    arguments = sys.argv[1:]
    preload = None
    compose_seconds = 10.0
    kill_after = None
    send = False
    while arguments[:1] and arguments[0].startswith("--") and len(arguments) > 1:
        if arguments[0] == "--send":
            send, arguments = True, arguments[1:]
            continue
        option, value, arguments = arguments[0], arguments[1], arguments[2:]
        if option == "--app-preload":
            preload = value
        elif option == "--compose-seconds":
            compose_seconds = float(value)
        elif option == "--kill-after":
            kill_after = float(value)
        elif option == "--render-loop":
            # on-private-display leaves the choice to Qt and the application; the application
            # keeps a loop named in its environment.
            os.environ["QSG_RENDER_LOOP"] = value
        else:
            print(__doc__, file=sys.stderr)
            return 2
    if len(arguments) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    screen_file = os.environ.get("HALVIC_TEST_SCREEN")
    if not os.environ.get("DISPLAY") or not screen_file:
        print("compose_during_first_sync.py: run it through tests/support/on-private-display", file=sys.stderr)
        return 1
    executable, fakes, shots = arguments
    subprocess.run(["rm", "-rf", shots], check=True)
    os.makedirs(shots)
    run = Run(executable, fakes, shots, screen_file)
    run.preload = preload
    try:
        run.wait_for_window_manager()
        run.start_fakes()
        run.started = time.monotonic()
        run.start_app("first-start")
        app.drawn_window(run, "signed-out")
        if send:
            compose_and_send(run)
        elif kill_after is None:
            compose_and_close(run, compose_seconds)
        else:
            kill_while_composing(run, kill_after, "Typed before the kill")
            run.quit_app()
    except app.Failure as failure:
        print("FAIL: %s (screenshots and logs in %s)" % (failure, shots), file=sys.stderr)
        return 1
    finally:
        run.stop_all()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
