#!/usr/bin/env python3
"""Splits the frames of a scroll into stages, from the files bench_allmailscroll writes with
HALVIC_SCROLL_STAGES=<path>:

    bench/scroll_stages.py <path>.floor.stages <path>.app.stages

A frame runs from one swap to the next: wake (the swap seen on the GUI thread), step (the list
moved and its rows reused), polish (animations and polish until the render thread syncs), sync,
render (the scene graph's draw calls) and swap (the software rasteriser's work and the copy to the
window). Printed per file: each stage's median and 99th percentile, then every frame over 16 ms
with its stages. The lists are scrolled in parts, each window shown only for its own: no frame
spans the start of a part."""
import statistics
import sys

STAGES = ['wake', 'step', 'polish', 'sync', 'render', 'swap']


def frames(path):
    parts = [[]]
    with open(path) as lines:
        for line in lines:
            time, thread, what = line.rstrip('\n').split(' ', 2)
            if what == 'part':
                parts.append([])
            else:
                parts[-1].append((int(time), thread, what))
    result = []
    for events in parts:
        result.extend(part_frames(events, len(result)))
    return result


def part_frames(events, first_number):
    swaps = [i for i, e in enumerate(events) if e[2] == 'swapped']
    result = []
    for n in range(1, len(swaps)):
        first, last = swaps[n - 1], swaps[n]
        begin, end = events[first][0], events[last][0]
        seen = {}
        stepped = False
        for time, _, what in events[first + 1:last + 1]:
            # The render thread may sync a frame asked for by something else before the step:
            # the stages counted are the ones after the step (none when no step came).
            if what in ('sync', 'synced', 'render', 'rendered') and not stepped:
                continue
            stepped = stepped or what == 'stepped'
            seen.setdefault(what, time)

        def span(a, b):
            if a in seen and b in seen:
                return (seen[b] - seen[a]) / 1e6
            return float('nan')

        frame = {'frame': first_number + n - 1, 'total': (end - begin) / 1e6,
                 'wake': (seen['step'] - begin) / 1e6 if 'step' in seen else float('nan'),
                 'step': span('step', 'stepped'), 'polish': span('stepped', 'sync'),
                 'sync': span('sync', 'synced'), 'render': span('render', 'rendered'),
                 'swap': (end - seen['rendered']) / 1e6 if 'rendered' in seen else float('nan')}
        result.append(frame)
    return result


def summary(values):
    values = sorted(v for v in values if v == v)
    if not values:
        return 'n/a'
    return '%.2f/%.2f' % (statistics.median(values), values[min(len(values) - 1, int(0.99 * len(values)))])


def main():
    for path in sys.argv[1:]:
        rows = frames(path)
        longs = [f for f in rows if f['total'] > 16]
        print('%s: %d frames, %d over 16 ms; median/p99 ms: %s' % (
            path, len(rows), len(longs),
            ' '.join('%s=%s' % (k, summary(f[k] for f in rows)) for k in STAGES + ['total'])))
        for f in longs:
            print('  frame %d: %.1f ms: %s' % (f['frame'], f['total'],
                                                ' '.join('%s=%.1f' % (k, f[k]) for k in STAGES)))


if __name__ == '__main__':
    main()
