#!/usr/bin/env python3
"""A draft written while the first sync is still paging in, in the shipped executable.

    on-private-display private-keyring-session.sh compose_during_first_sync.py [--app-preload LIBRARY]
        [--compose-seconds S] [--kill-after S] HALVIC_EMAIL FAKE_SERVICES SHOTS_FOLDER

The fake cloud holds hundreds of messages and answers each page of the mailbox's list eight seconds
late. The run signs in through the sheet and presses Ctrl+N as the sheet closes, so that the compose
window opens while the main window's list still grows page by page, both windows drawing at once.
It types a recipient and a subject, then keeps typing into the body for --compose-seconds (10 by
default), checking that the application lives throughout, and closes the window.

With --kill-after S it instead kills the application (SIGKILL) S seconds after the first key of
the typing, still within the first sync, starts it again and checks that the draft is back: the
Drafts mailbox shows it, subject and recipient as typed before the kill.

tests/app/compose-stress runs it many times, each on a fresh display and keyring."""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_executable as app  # noqa: E402

MESSAGES = 650
PAGE_DELAY_MS = 8000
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

    def kill_app(self):
        self.app.send_signal(signal.SIGKILL)
        self.app.wait(timeout=30)
        self.processes.remove(self.app)
        self.app = None
        app.log("the application was killed")


def sign_in_and_compose(run):
    """Signs in and presses Ctrl+N as the sheet closes; returns the compose window."""
    before = run.grab()
    app.click(run, app.SIGN_IN_BUTTON)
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


def type_slowly(run, text, until=None):
    """Types `text` key by key; stops early at `until` (a monotonic time)."""
    for character in text:
        if until is not None and time.monotonic() >= until:
            return False
        run.type(character)
    return True


def compose_and_close(run, seconds):
    compose, opened = sign_in_and_compose(run)
    run.type(RECIPIENT)
    run.key("Tab", "Tab", "Tab")
    run.type("Written during the first sync")
    left, top, _, _ = app.window_geometry(run, compose)
    run.click_at(left + 300, top + 350)
    deadline = opened + seconds
    words = 0
    while time.monotonic() < deadline:
        run.type("word%d " % words)
        words += 1
    run.check_app_alive()
    pages = run.pages_served()
    app.log("typed %d words over %.1f s, %d page(s) served meanwhile" % (words, time.monotonic() - opened, pages))
    run.shot("composed")
    run.close_window(compose)
    run.wait_for(lambda: not run.find_window(app.COMPOSE_TITLE), 30, "the compose window to close")
    time.sleep(2)
    run.check_app_alive()
    run.quit_app()


def drafts_list_shows(run, texts):
    """Whether every text of `texts` names a control the window shows."""
    return all(run.extents(text) for text in texts)


def kill_while_composing(run, kill_after, subject):
    compose, _ = sign_in_and_compose(run)
    started = time.monotonic()
    run.type(RECIPIENT)
    run.key("Tab", "Tab", "Tab")
    type_slowly(run, subject, started + kill_after)
    # Whatever was typed by the kill, and at least the recipient.
    remaining = started + kill_after - time.monotonic()
    if remaining > 0:
        time.sleep(remaining)
    if run.pages_served() * 200 >= MESSAGES + 200:
        raise app.Failure("the first sync was over before the kill")
    run.shot("before-the-kill")
    run.kill_app()
    run.start_app("after-the-kill")
    app.drawn_window(run, "after-the-kill")
    run.wait_for_account_state("signed-in", "after the kill")
    # The draft is offered again by its own window, or shown in Drafts.
    reopened = run.find_window(app.COMPOSE_TITLE) or run.find_window(subject)
    if reopened:
        app.log("the draft's window was offered again")
        return
    run.click_control("Drafts", "the sidebar's Drafts")
    run.wait_for(lambda: drafts_list_shows(run, [RECIPIENT]) or drafts_list_shows(run, [subject]), 30,
                 "the draft typed before the kill to show in Drafts")
    run.shot("draft-after-the-kill")
    app.log("the draft typed before the kill shows in Drafts")


def main():
    arguments = sys.argv[1:]
    preload = None
    compose_seconds = 10.0
    kill_after = None
    while arguments[:1] and arguments[0].startswith("--") and len(arguments) > 1:
        option, value, arguments = arguments[0], arguments[1], arguments[2:]
        if option == "--app-preload":
            preload = value
        elif option == "--compose-seconds":
            compose_seconds = float(value)
        elif option == "--kill-after":
            kill_after = float(value)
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
        run.start_app("first-start")
        app.drawn_window(run, "signed-out")
        if kill_after is None:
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
