#!/usr/bin/env python3
"""Prints the benchmark table. Every comparison ran its sides in turn, round after round, so each
round gives one ratio; a line shows the median ratio and the 10th to 90th percentile of the
rounds' ratios, and is "met" only when even the 90th percentile is within its target, "MISSED"
when even the 10th is not, and "within noise" between.

Usage: report.py FOLDER EXE_SIZE; exits 1 when the install and the same install by hand did not
make the same flushes and renames."""
import json
import statistics
import sys
from pathlib import Path


def percentiles(values):
    """The 10th and the 90th percentile."""
    if len(values) < 2:
        return values[0], values[0]
    cuts = statistics.quantiles(values, n=10, method="inclusive")
    return cuts[0], cuts[-1]


def verdict(low, high, target):
    if target is None:
        return "reference"
    if high <= target:
        return "met"
    if low > target:
        return "MISSED"
    return "within noise"


def flushes(side):
    return f"{side['data_flushes']}+{side['folder_flushes']}"


def system_calls(side):
    """The system calls of one run, where the kernel counted them."""
    return f", {side['system_calls']} calls" if "system_calls" in side else ""


def same_calls(a, b):
    return all(a[k] == b[k] for k in ("data_flushes", "folder_flushes", "renames"))


class Table:
    def __init__(self):
        self.rows = []
        self.drift = []

    def row(self, what, where, ours, against, target, unit, calls=("", "")):
        if len(ours) != len(against):
            sys.exit(f"{what}: {len(ours)} rounds against {len(against)}")
        ratios = [a / b for a, b in zip(ours, against)]
        low, high = percentiles(ratios)
        scale = 1 / 1000 if unit == "kB" else 1
        unit = "MB" if unit == "kB" else unit
        self.rows.append((what, where, f"{statistics.median(ours) * scale:.3g} {unit}",
                          f"{statistics.median(against) * scale:.3g} {unit}",
                          f"{statistics.median(ratios):.2f} ({low:.2f}-{high:.2f})", calls[0],
                          calls[1], "" if target is None else f"<= {target}",
                          verdict(low, high, target)))

    def core(self, label, comparisons):
        found = {c["comparison"]: c["variants"] for c in comparisons}

        def compare(what, name, ours, against, target):
            a, b = found[name][ours], found[name][against]
            self.row(what, label, a["ms"], b["ms"], target, "ms",
                     (flushes(a) + system_calls(a), flushes(b) + system_calls(b)))

        compare("start-up preview, 1 GiB vs 1 KiB file", "preview", "1GiB", "1KiB", 1.5)
        for name, lines in (("5000", "5000"), ("1000000", "1,000,000 LF"),
                            ("1000000crlf", "1,000,000 CR LF")):
            if not same_calls(found[name]["install"], found[name]["by_hand"]):
                self.drift.append(f"{label}, {lines} lines")
            compare(f"install, {lines} lines vs the same install by hand", name, "install",
                    "by_hand", 1.1)
            if name == "5000":
                compare(f"install, {lines} lines vs durable move by hand", name, "install",
                        "durable_move", None)
        compare("install, two 256 MB companions vs two 1 KB", "companions", "256MB", "1KB", 1.1)
        if "across" in found:
            if not same_calls(found["across"]["install"], found["across"]["by_hand"]):
                self.drift.append(f"{label}, across file systems")
            compare("install across file systems, 5000 lines vs the same by hand", "across",
                    "install", "by_hand", 1.2)

    def print(self):
        headers = ("measure", "file system or window manager", "ours", "against", "ratio (p10-p90)", "flushes",
                   "against", "target", "")
        rows = [headers] + self.rows
        widths = [max(len(str(r[i])) for r in rows) for i in range(len(headers))]
        print()
        for r in rows:
            print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
        print("\nours and against: medians over the rounds; flushes: data + folder flushes of "
              "one run, and its system calls (median over the rounds) where the kernel counted them")


def column(out, name, index):
    return [float(line.split()[index]) for line in (out / name).read_text().split("\n")
            if line.strip()]


def main(out, exe_size):
    table = Table()
    for source in sorted(out.glob("core-*.json")):
        table.core(source.with_suffix(".label").read_text().strip(),
                   json.loads(source.read_text()))

    table.row("peak memory, install of 1,000,000 lines vs durable copy", "",
              column(out, "memory-install.txt", 0), column(out, "memory-plain.txt", 0), 1.5, "kB")
    for wm, where in (("", "no window manager"), ("-wm", "openbox")):
        if not (out / f"launch-ours{wm}.txt").exists():
            continue
        ours_ms = column(out, f"launch-ours{wm}.txt", 0)
        ours_kb = column(out, f"launch-ours{wm}.txt", 1)
        for peer, name, time_target, memory_target in (
                ("launch-widgets", "Qt dialog, same widgets", 1.05, 1.1),
                ("launch-bare", "bare Qt dialog", None, None),
                ("launch-zenity", "zenity --forms", None, None)):
            table.row(f"launch to window mapped vs {name}", where, ours_ms,
                      column(out, f"{peer}{wm}.txt", 0), time_target, "ms")
            table.row(f"peak resident memory vs {name}", where, ours_kb,
                      column(out, f"{peer}{wm}.txt", 1), memory_target, "kB")
    table.row("Wine: launch to window mapped vs bare Win32 dialog", "",
              column(out, "wine-ours.txt", 0), column(out, "wine-bare.txt", 0), 1.3, "ms")
    table.row("Wine: peak resident memory vs bare Win32 dialog", "",
              column(out, "wine-ours.txt", 1), column(out, "wine-bare.txt", 1), None, "kB")
    table.rows.append(("Windows executable size", "", f"{exe_size / 1e3:.0f} KB", "", "", "", "",
                       "", "reference"))
    table.print()
    if table.drift:
        print("\n*** THE INSTALL AND \"THE SAME INSTALL BY HAND\" DO NOT FLUSH OR RENAME ALIKE ***")
        print("*** in: " + "; ".join(table.drift) +
              ". Bring bench/by_hand.cpp up to the install's steps. ***")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1]), int(sys.argv[2])))
