#!/usr/bin/env python3
"""Times two shell commands as whole processes, in pairs, and prints one table row.

    paired.py [--pairs N] [--prepare CMD] [--unit s|ms] WHAT 'COMMAND' ANCHOR 'ANCHOR COMMAND'

The two run in turn, A B, B A, A B, ... (each pair swaps which goes first, so that a drift of the
machine's speed weighs on both alike), after one unmeasured warm-up of each; --prepare runs before
every measured run, outside the timing. The row is

    bench-row: WHAT | <median of A> | ANCHOR <median of B> | <median of the A/B ratios>× | <min–max of the ratios>

The ratio is taken pair by pair, so that it holds when the machine's speed drifts; the medians of
the two alone are printed for scale. A second row gives the same for the processor time (user and
system) of each whole process tree, which a loaded machine disturbs less than the wall time. A
command that fails stops the run.
"""
import argparse
import resource
import statistics
import subprocess
import sys
import time


def processor_seconds():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def timed(command, prepare):
    """Wall and processor seconds of one run."""
    if prepare:
        subprocess.run(prepare, shell=True, check=True)
    processor = processor_seconds()
    start = time.perf_counter()
    done = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {command}\n{done.stderr.decode(errors='replace')[-2000:]}")
    return seconds, processor_seconds() - processor


def print_row(what, anchor, ours, theirs, unit, pairs):
    ratios = [a / b for a, b in zip(ours, theirs)]
    print(f"bench-row: {what} | {shown(statistics.median(ours), unit)} | "
          f"{anchor} {shown(statistics.median(theirs), unit)} | "
          f"{statistics.median(ratios):.3f}× | {min(ratios):.3f}–{max(ratios):.3f} "
          f"({pairs} pairs)", flush=True)


def shown(seconds, unit):
    return f"{seconds * 1000:.0f} ms" if unit == "ms" else f"{seconds:.3f} s"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=9)
    parser.add_argument("--prepare", default="")
    parser.add_argument("--unit", choices=["s", "ms"], default="s")
    parser.add_argument("what")
    parser.add_argument("command")
    parser.add_argument("anchor")
    parser.add_argument("anchor_command")
    options = parser.parse_args()

    timed(options.command, options.prepare)
    timed(options.anchor_command, options.prepare)
    ours, anchor = [], []
    for i in range(options.pairs):
        if i % 2 == 0:
            a = timed(options.command, options.prepare)
            b = timed(options.anchor_command, options.prepare)
        else:
            b = timed(options.anchor_command, options.prepare)
            a = timed(options.command, options.prepare)
        ours.append(a)
        anchor.append(b)
    print_row(options.what, options.anchor, [a[0] for a in ours], [b[0] for b in anchor],
              options.unit, options.pairs)
    print_row(options.what + ", processor time", options.anchor, [a[1] for a in ours],
              [b[1] for b in anchor], options.unit, options.pairs)

if __name__ == "__main__":
    main()
