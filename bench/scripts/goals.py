#!/usr/bin/env python3
"""The summary of bench/goals: each ratio with its goal and whether it is met, and the write calls of a
conversion from strace -c."""
import json
import statistics
import sys
from pathlib import Path


def median(values):
    return statistics.median(values)


def strace_calls(path, name):
    """Calls of one system call in a strace -c table; 0 when it is not listed."""
    for line in Path(path).read_text().splitlines():
        fields = line.split()
        if fields and fields[-1] == name and len(fields) >= 5:
            return int(fields[3])
    return 0


def main(results):
    results = Path(results)
    write = json.loads((results / "pairs-write.json").read_text())
    box = json.loads((results / "pairs-containers.json").read_text())
    window = json.loads((results / "pairs-window.json").read_text())

    def wall(table, label):
        return median(table[label]["wall"])

    def cpu(table, label):
        return median([u + s for u, s in zip(table[label]["user"], table[label]["system"])])

    aac = [label for label in box if label.startswith("aac input ")]
    floor_cpu = cpu(box, "to avi") + sum(cpu(box, label) for label in aac)
    floor_wall = wall(box, "to avi") + sum(wall(box, label) for label in aac)
    calls = strace_calls(results / "strace-convert.txt", "pwrite64") + strace_calls(
        results / "strace-convert.txt", "write")
    out_bytes = int((results / "convert-bytes.txt").read_text())
    call_limit = out_bytes / (512 * 1024)

    def both(table, label, base_table, base_label):
        return (wall(table, label) / wall(base_table, base_label), cpu(table, label) / cpu(base_table, base_label))

    # On a shared machine the wall clock waits for the other jobs too: each ratio is given on both clocks,
    # and the goal is judged on the one named.
    rows = [
        ("pass-through AVI against dd bs=8M", both(write, "convert", write, "dd"), 1.3, "wall"),
        ("MKV against AVI", both(box, "to mkv", box, "to avi"), 1.2, "wall"),
        ("--timing recorded against declared", both(box, "timing recorded", box, "to avi"), 1.1, "wall"),
        (f"MP4 against AVI + AAC of the {len(aac)} inputs",
         (wall(box, "to mp4") / floor_wall, cpu(box, "to mp4") / floor_cpu), 0.85, "processor"),
        ("a 5-minute window against the whole 1 GiB hour",
         both(window, "5-minute window", window, "whole hour"), 0.1, "wall"),
    ]
    lines = [
        "",
        f"Goals (bench/goals: a 330-second recording of the channel plan above, {len(write['convert']['wall'])} "
        f"runs per command in turn, medians; {(results / 'goals-outputs.txt').read_text().strip()}):",
        "",
        "| ratio | wall | processor (user + system) | goal | |",
        "|---|---:|---:|---:|---|",
    ]
    for what, (on_wall, on_cpu), goal, basis in rows:
        ratio = on_wall if basis == "wall" else on_cpu
        lines.append(f"| {what} | {on_wall:.2f} x | {on_cpu:.2f} x | <= {goal} x ({basis}) | "
                     f"{'met' if ratio <= goal else 'not met'} |")
    lines.append(f"| write calls of the pass-through conversion (strace -c: pwrite64 + write) | {calls:,} for "
                 f"{out_bytes / 1e6:.0f} MB | | <= 1 per 512 KiB ({call_limit:,.0f}) | "
                 f"{'met' if calls <= call_limit else 'not met'} |")
    lines += [
        "",
        "| command | wall median | processor median (user + system) |",
        "|---|---:|---:|",
    ]
    for table in (write, box, window):
        for label in table:
            lines.append(f"| {label} | {wall(table, label):.3f} s | {cpu(table, label):.3f} s |")
    lines.append(f"| floor: to avi + the AAC runs | {floor_wall:.3f} s | {floor_cpu:.3f} s |")
    if "read alone" in write:
        floor = sum(wall(write, label) for label in ("read alone", "write alone", "program start"))
        lines += [
            "",
            f"Pass-through's floor (wall): reading the recording {wall(write, 'read alone'):.3f} s + writing the "
            f"conversion's {out_bytes / 1e6:.0f} MB {wall(write, 'write alone'):.3f} s + the program's start "
            f"{wall(write, 'program start'):.3f} s = {floor:.3f} s, {floor / wall(write, 'dd'):.2f} x dd.",
        ]
    # What no window can go below: the program's start and the window's own share (5 of 60 minutes) of what
    # the whole hour costs after the start.
    if "program start" in window:
        start = wall(window, "program start")
        share = start + (wall(window, "whole hour") - start) * 5 / 60
        lines += [
            "",
            f"A 5-minute window's floor (wall): the program's start {start:.3f} s + 5/60 of the rest of the whole "
            f"hour = {share:.3f} s, {share / wall(window, 'whole hour'):.0%} of the whole hour.",
        ]
    lines += [
        "",
        f"MP4 against AVI: {wall(box, 'to mp4') / wall(box, 'to avi'):.2f} x wall, "
        f"{cpu(box, 'to mp4') / cpu(box, 'to avi'):.2f} x processor time; against the floor "
        f"{wall(box, 'to mp4') / floor_wall:.2f} x wall.",
    ]
    print("\n".join(lines))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} RESULTS_DIR")
    main(sys.argv[1])
