#!/usr/bin/env python3
"""Launch benchmark: process start to the first frame that shows list rows.

The application side (launch_app) opens the main window over an owner database that already
holds the mailbox; the floor (launch_floor) is a bare QML list of as many rows from memory.
Each is started several times; the median is printed with the ratio, and the peak memory of
all processes of a run (the process and every process it starts, summed at each sample) until
that frame. The app's first rows may be the stored first screen: it goes on until the whole
mailbox is on its list (from the stored list image or the loaded snapshot, whichever comes first),
and the time to that frame and the peak memory until it are printed too, with the frame of the
loaded snapshot's own rows and the peak until it, and the peak of the whole run (which takes in
what starts once the whole list is drawn). The mailbox is prepared as a first start leaves it, its
list image written (`--mode image`); `--mode without-image` (or --without-image) as a start finds
it before that; `--mode next-day` starts the app with the clock it reads a day on, as the first
start of the next day does; `--mode changed` changes the store after the image was written (the
newest messages read or unread in place, and a page with a new message merged), as a session that
ended before it wrote a new image leaves it. `--open-row` taps the list's fourth row in the whole
list's frame and prints the time to the frame whose reading pane shows it ("opened row").

Every start of one invocation shares a scratch home, so only the very first start finds the GL
shader caches (Qt's program binaries and the driver's own) empty: its driver compiles every
program and keeps more of each than a start that loads them, as a user's first start after an
install or a driver update does. "whole MB" is the peak over every start, that one included;
"warm MB" is the same peak over the starts that found the caches written.

    bench/launch.py [--build build/release] [--runs 5] [--sizes 10000,100000] [--shape realistic|uniform]
                     [--mode image|without-image|next-day|changed]

The mailbox is shaped like real mail (hundreds of senders and domains, free subjects and
previews, threads of varied sizes, HTML messages and attachments); `--shape uniform` writes the
earlier fixture instead (a dozen senders, eight subject templates), which interns far better.

Build first: cmake --build build/release --target launch_app launch_floor
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

from scratch_env import scratch_environment


def tree_rss_kib(pid):
    """The resident memory of `pid` and all its descendants, in KiB."""
    total = 0
    pending = [pid]
    while pending:
        current = pending.pop()
        try:
            with open(f"/proc/{current}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as children:
                    pending.extend(int(child) for child in children.read().split())
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
    return total


def timed_run(command, env):
    """(milliseconds to the first frame with rows, peak KiB of the process tree until then,
    milliseconds to the frame with the whole mailbox's rows or None, peak KiB until then or None,
    peak KiB of the whole run, milliseconds the main window's QML took to make or None,
    milliseconds to the first frame of any kind, before which the window is black, or None)."""
    started = time.time_ns()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    # Each sample with the wall-clock time it was complete by, so that a peak "until a frame" takes
    # only samples read before the moment the process printed for that frame.
    samples = []
    output = b""
    # Read as raw bytes from the descriptor: a text stream that is not blocking fails to decode
    # when no output is waiting.
    descriptor = process.stdout.fileno()
    os.set_blocking(descriptor, False)

    def drain():
        nonlocal output
        try:
            while chunk := os.read(descriptor, 65536):
                output += chunk
        except BlockingIOError:
            pass

    deadline = time.monotonic() + 120
    while process.poll() is None and time.monotonic() < deadline:
        rss = tree_rss_kib(process.pid)
        samples.append((time.time_ns(), rss))
        drain()
        time.sleep(0.01)
    if process.poll() is None:
        process.kill()
        process.wait()
        raise RuntimeError(f"{command[0]} showed no rows within 120 s")
    drain()
    moments = {}
    for line in output.decode(errors="replace").splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] in ("window-loading", "window-created", "first-frame",
                                            "first-rows-frame", "whole-rows-frame", "snapshot-rows-frame",
                                            "opened-row-frame", "settled"):
            moments.setdefault(parts[0], int(parts[1]))
    if "first-rows-frame" not in moments:
        raise RuntimeError(f"{command[0]} ended without showing rows (exit {process.returncode})")

    def ms(event):
        return (moments[event] - started) / 1e6 if event in moments else None

    def peak_until(event):
        if event not in moments:
            return None
        return max((rss for at, rss in samples if at <= moments[event]), default=0)

    run_peak = max((rss for _, rss in samples), default=0)
    # The level once the run has settled: the last sample before the moment it printed.
    settled = None
    if "settled" in moments:
        settled = next((rss for at, rss in reversed(samples) if at <= moments["settled"]), None)
    window = None
    if "window-loading" in moments and "window-created" in moments:
        window = ms("window-created") - ms("window-loading")
    return (ms("first-rows-frame"), peak_until("first-rows-frame"), ms("whole-rows-frame"),
            peak_until("whole-rows-frame"), run_peak, window, ms("first-frame"), settled,
            ms("snapshot-rows-frame"), peak_until("snapshot-rows-frame"), ms("opened-row-frame"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="10000,100000")
    parser.add_argument("--shape", choices=("realistic", "uniform"), default="realistic")
    parser.add_argument("--series", type=int, default=1,
                        help="repeat the interleaved runs this many times and print each series' medians")
    parser.add_argument("--without-image", action="store_true",
                        help="prepare the mailbox without its list image, as a first start finds it")
    parser.add_argument("--open-row", action="store_true",
                        help="tap the list's fourth row in the whole list's frame and time the frame that opens it")
    parser.add_argument("--mode", choices=("image", "without-image", "next-day", "changed"), default="image",
                        help="how the start finds the store (see above)")
    parser.add_argument("--settle", type=float, default=0,
                        help="keep the app this many seconds past the whole list and print its memory then")
    args = parser.parse_args()
    if args.without_image:
        args.mode = "without-image"
    binaries = os.path.join(args.build, "bin")
    app = os.path.join(binaries, "launch_app")
    floor = os.path.join(binaries, "launch_floor")
    for binary in (app, floor):
        if not os.path.exists(binary):
            sys.exit(f"{binary} is missing: cmake --build {args.build} --target launch_app launch_floor")

    # Settings and caches of the runs stay out of the user's own.
    with scratch_environment("halvic-launch-") as (env, home):
        if args.settle > 0:
            env = dict(env, HALVIC_LAUNCH_SETTLE_MS=str(int(args.settle * 1000)))
        print(f"shape {args.shape}, mode {args.mode}, load average {os.getloadavg()[0]:.1f} at the start")
        app_env = dict(env, HALVIC_BENCH_CLOCK_DAYS="1") if args.mode == "next-day" else env
        if args.open_row:
            app_env = dict(app_env, HALVIC_LAUNCH_OPEN_ROW="1")
        summaries = []
        # "app MB" is the peak until the first frame with rows; the app then goes on until the
        # whole mailbox is on the list ("whole ms"), and "whole MB" is the peak until that frame.
        # "run MB" is the peak of the whole run, the work that starts once the whole list is drawn
        # included. The floor's first frame holds all its rows: its peak is until that frame.
        # "window ms" is the time the main window's QML took to make, within "app ms". "warm MB"
        # is "whole MB" without the invocation's first start, the one that filled the shader caches.
        # "cold 1st" is that start's time to its first frame of any kind (before it the window is
        # black), "warm 1st" the median of the same over the starts that found the caches written.
        print(f"{'messages':>9} {'app ms':>9} {'floor ms':>9} {'ratio':>6} {'app MB':>7} {'floor MB':>8}"
              f" {'whole ms':>9} {'whole MB':>8} {'run MB':>7} {'window ms':>9} {'warm MB':>8}"
              f" {'cold 1st':>9} {'warm 1st':>9}")
        caches_written = False
        for size in (int(s) for s in args.sizes.split(",")):
            folder = os.path.join(home, f"owner-{size}")
            os.makedirs(folder)
            prepare_env = dict(env, HALVIC_BENCH_MAILBOX=args.shape,
                               HALVIC_BENCH_LIST_IMAGE="0" if args.mode == "without-image" else "1")
            subprocess.run([app, "prepare", folder, str(size)], env=prepare_env, check=True, stdout=subprocess.DEVNULL)
            if args.mode == "changed":
                subprocess.run([app, "change", folder], env=prepare_env, check=True, stdout=subprocess.DEVNULL)
            # Interleaved, so a change in the machine's load meets both sides alike.
            app_runs, floor_runs = [], []
            series = []
            for _ in range(max(1, args.series)):
                first = len(app_runs)
                loads = [os.getloadavg()[0]]
                for _ in range(args.runs):
                    app_runs.append(timed_run([app, "run", folder], app_env))
                    floor_runs.append(timed_run([floor, str(size)], env))
                loads.append(os.getloadavg()[0])
                series.append((app_runs[first:], floor_runs[first:], loads))
            summaries.append((size, series))
            app_ms = statistics.median(run[0] for run in app_runs)
            floor_ms = statistics.median(run[0] for run in floor_runs)
            app_mb = max(run[1] for run in app_runs) / 1024
            floor_mb = max(run[1] for run in floor_runs) / 1024
            whole = [run[2] for run in app_runs if run[2] is not None]
            complete = len(whole) == len(app_runs)
            whole_ms = f"{statistics.median(whole):>9.0f}" if complete else f"{'-':>9}"
            whole_mb = f"{max(run[3] for run in app_runs) / 1024:>8.0f}" if complete else f"{'-':>8}"
            warm = app_runs if caches_written else app_runs[1:]
            cold_first = f"{app_runs[0][6]:>9.0f}" if not caches_written and app_runs[0][6] is not None else f"{'-':>9}"
            warm_firsts = [run[6] for run in warm if run[6] is not None]
            warm_first = f"{statistics.median(warm_firsts):>9.0f}" if warm_firsts else f"{'-':>9}"
            caches_written = True
            warm_mb = f"{max(run[3] for run in warm) / 1024:>8.0f}" if complete and warm else f"{'-':>8}"
            run_mb = max(run[4] for run in app_runs) / 1024
            windows = [run[5] for run in app_runs if run[5] is not None]
            window_ms = f"{statistics.median(windows):>9.0f}" if len(windows) == len(app_runs) else f"{'-':>9}"
            print(f"{size:>9} {app_ms:>9.0f} {floor_ms:>9.0f} {app_ms / floor_ms:>6.2f} {app_mb:>7.0f} {floor_mb:>8.0f}"
                  f" {whole_ms} {whole_mb} {run_mb:>7.0f} {window_ms} {warm_mb} {cold_first} {warm_first}")

        if args.series > 1 or args.settle > 0 or args.open_row:
            print_series(summaries)


def spread(values, digits=0):
    """min/median/max of `values`, or '-' when there are none."""
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return "/".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values), max(values)))


def print_series(summaries):
    """Per size: each figure as min/median/max over the series (each series' median of its runs;
    its peak for memory), beside the floor of the same series."""
    print()
    print("min/median/max over the series (a series: the median of its interleaved runs; memory: its largest)")
    for size, series in summaries:
        def per_series(pick, app=True, reduce=statistics.median):
            out = []
            for app_runs, floor_runs, _ in series:
                values = [pick(run) for run in (app_runs if app else floor_runs)]
                values = [v for v in values if v is not None]
                out.append(reduce(values) if values else None)
            return out
        first = per_series(lambda r: r[0])
        floor = per_series(lambda r: r[0], app=False)
        whole = per_series(lambda r: r[2])
        loads = [f"{a:.1f}-{b:.1f}" for _, _, (a, b) in series]
        print(f"{size:>9} messages, load {', '.join(loads)}")
        print(f"{'':>11}first rows {spread(first)} ms, floor {spread(floor)} ms, ratio "
              f"{spread([a / b for a, b in zip(first, floor) if a and b], 2)}")
        print(f"{'':>11}whole list {spread(whole)} ms, ratio to the floor "
              f"{spread([a / b for a, b in zip(whole, floor) if a and b], 2)}")
        # A build without a list image shows the snapshot's rows as its whole list.
        snapshot = per_series(lambda r: r[8] if r[8] is not None else r[2])
        snapshot_peak = per_series(lambda r: (r[9] if r[9] is not None else r[3]) / 1024 if (r[9] or r[3]) else None,
                                   reduce=max)
        print(f"{'':>11}snapshot's list {spread(snapshot)} ms, ratio to the floor "
              f"{spread([a / b for a, b in zip(snapshot, floor) if a and b], 2)}, peak until it "
              f"{spread(snapshot_peak)} MB")
        opened = per_series(lambda r: r[10])
        if any(v is not None for v in opened):
            print(f"{'':>11}opened row {spread(opened)} ms, ratio to the floor "
                  f"{spread([a / b for a, b in zip(opened, floor) if a and b], 2)}")
        peak = per_series(lambda r: r[3] / 1024 if r[3] else None, reduce=max)
        settled = per_series(lambda r: r[7] / 1024 if r[7] else None, reduce=max)
        floor_mb = per_series(lambda r: r[1] / 1024, app=False, reduce=max)
        print(f"{'':>11}peak until the whole list {spread(peak)} MB, settled {spread(settled)} MB, "
              f"floor {spread(floor_mb)} MB")


if __name__ == "__main__":
    main()
