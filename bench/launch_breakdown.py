#!/usr/bin/env python3
"""Where the launch's memory is at the frame that shows the whole mailbox.

Starts launch_app once over a mailbox written by `launch_app prepare` (or writes one), stops it
and every process it started at the moment it prints the frame's line (by default
"whole-rows-frame", any other event of launch_app may be named), and prints for each process its
resident memory by mapping: the heap, other anonymous memory, each library or file, with the part
of each held in 2 MB pages. The figures are those bench/launch.py sums (VmRSS of the tree), taken
apart; run it on the same display as the benchmark (under tests/support/on-private-display for the
default render loop, or with QT_QPA_PLATFORM=offscreen).

    bench/launch_breakdown.py [--build build/release] [--messages 100000] [--folder DIR]
                              [--event whole-rows-frame] [--top 25] [--warm]

The scratch home starts empty, so the start taken apart finds the GL shader caches empty, as the
first start of bench/launch.py does; with --warm the app is first started once and left to end,
and the start taken apart loads the programs that one compiled, as every later start does.

The process is stopped with SIGSTOP on reading the line: it may have gone on for a fraction of a
millisecond past it (VmHWM is printed beside VmRSS to show no teardown had begun).
"""
import argparse
import collections
import os
import re
import signal
import subprocess
import sys

from scratch_env import scratch_environment

MAPPING = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$")


def tree(pid):
    """`pid` and its descendants."""
    found = [pid]
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as children:
                for child in children.read().split():
                    found += tree(int(child))
    except (FileNotFoundError, ProcessLookupError):
        pass
    return found


def mapping_name(path):
    if not path:
        return "[anonymous]"
    if path.startswith("/"):
        # Versions dropped, so that a library reads the same on every machine.
        return re.sub(r"\.so[.\d]*$", ".so", os.path.basename(path))
    return path


def breakdown(pid):
    """({name: resident KiB}, {name: KiB in 2 MB pages}, status fields, thread names)."""
    resident = collections.Counter()
    large = collections.Counter()
    name = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            match = MAPPING.match(line)
            if match:
                name = mapping_name(match.group(4))
                continue
            key, _, value = line.partition(":")
            if key == "Rss":
                resident[name] += int(value.split()[0])
            elif key == "AnonHugePages":
                large[name] += int(value.split()[0])
    with open(f"/proc/{pid}/status") as status:
        fields = {k: v.strip() for k, _, v in (line.partition(":") for line in status)}
    threads = collections.Counter()
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/comm") as comm:
            threads[re.sub(r"\d+$", "#", comm.read().strip())] += 1
    return resident, large, fields, threads


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--folder", help="a mailbox folder written by `launch_app prepare` (else one is written)")
    parser.add_argument("--event", default="whole-rows-frame")
    parser.add_argument("--top", type=int, default=25, help="mappings listed per process")
    parser.add_argument("--warm", action="store_true", help="start once before, to fill the shader caches")
    args = parser.parse_args()
    app = os.path.join(args.build, "bin", "launch_app")
    if not os.path.exists(app):
        sys.exit(f"{app} is missing: cmake --build {args.build} --target launch_app")

    with scratch_environment("halvic-breakdown-") as (env, home):
        folder = args.folder
        if not folder:
            folder = os.path.join(home, "owner")
            os.makedirs(folder)
            subprocess.run([app, "prepare", folder, str(args.messages)], env=env, check=True,
                           stdout=subprocess.DEVNULL)
        if args.warm:
            # Left to quit by itself (at the whole list's frame): the driver writes its cache from
            # a thread of its own, and a start cut short could leave it unwritten.
            subprocess.run([app, "run", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                           check=True, timeout=120)
        process = subprocess.Popen([app, "run", folder], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        stopped = []
        try:
            for raw in process.stdout:
                if raw.split(b" ", 1)[0].decode(errors="replace") == args.event:
                    # The app first, so that it starts nothing more; then what it started.
                    os.kill(process.pid, signal.SIGSTOP)
                    stopped = tree(process.pid)
                    for pid in stopped[1:]:
                        os.kill(pid, signal.SIGSTOP)
                    break
            if not stopped:
                sys.exit(f"launch_app ended without printing {args.event} (exit {process.wait()})")
            total = 0
            for pid in stopped:
                resident, large, fields, threads = breakdown(pid)
                with open(f"/proc/{pid}/cmdline") as cmdline:
                    command = cmdline.read().replace("\0", " ").strip()[:100]
                total += int(fields["VmRSS"].split()[0])
                print(f"process {pid}: {command}")
                print(f"  VmRSS {fields['VmRSS']}  VmHWM {fields['VmHWM']}  anonymous {fields['RssAnon']}"
                      f"  file {fields['RssFile']}  shared memory {fields['RssShmem']}")
                print("  threads: " + ", ".join(f"{name} x{count}" for name, count in sorted(threads.items())))
                for name, kib in resident.most_common(args.top):
                    in_large = f"  ({large[name] / 1024:.1f} MB in 2 MB pages)" if large[name] else ""
                    print(f"  {kib / 1024:8.1f} MB  {name}{in_large}")
                rest = sum(kib for _, kib in resident.most_common()[args.top:])
                print(f"  {rest / 1024:8.1f} MB  the other {max(0, len(resident) - args.top)} mappings")
            print(f"all {len(stopped)} processes: {total / 1024:.1f} MB")
        finally:
            for pid in reversed(stopped):
                try:
                    os.kill(pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
            process.kill()
            process.wait()


if __name__ == "__main__":
    main()
