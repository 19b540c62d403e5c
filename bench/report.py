#!/usr/bin/env python3
"""Prints the benchmark table: each figure's median, its spread, and its ratio to the figure it
is measured against."""
import json
import statistics
import sys
from pathlib import Path

out = Path(sys.argv[1])
exe_size = int(sys.argv[2])

runs = {}
for b in json.loads((out / "core.json").read_text())["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"], []).append(b["real_time"] * {"us": 1e-3, "ms": 1}[b["time_unit"]])


def core(name):
    return runs[name]


def column(path, index):
    return [float(line.split()[index]) for line in (out / path).read_text().split("\n") if line.strip()]


def spread(values):
    return f"{min(values):.3g} to {max(values):.3g}"


rows = []


def row(what, ours, against, target, unit):
    if unit == "kB":
        ours, against, unit = [v / 1000 for v in ours], [v / 1000 for v in against], "MB"
    m, a = statistics.median(ours), statistics.median(against)
    ratio = m / a
    verdict = "" if target is None else ("met" if ratio <= target else f"MISSED by {ratio / target - 1:.0%}")
    rows.append((what, f"{m:.3g} {unit} ({spread(ours)})", f"{a:.3g} {unit} ({spread(against)})",
                 f"{ratio:.2f}", "" if target is None else f"<= {target}", verdict))


row("start-up preview, 1 GiB vs 1 KiB file", core("BM_StartupPreview/1073741824"),
    core("BM_StartupPreview/1024"), 1.5, "ms")
for lines in (5000, 1000000):
    ours = core(f"BM_Install/{lines}/real_time")
    row(f"install, {lines} lines + cf6 pair vs durable copy+delete", ours,
        core(f"BM_PlainMove/lines:{lines}/flushed:1/real_time"), 2.0 if lines == 5000 else None, "ms")
    row(f"install, {lines} lines + cf6 pair vs plain unflushed copy+delete", ours,
        core(f"BM_PlainMove/lines:{lines}/flushed:0/real_time"), None, "ms")
row("peak memory, install of 1,000,000 lines vs durable copy", column("memory-install.txt", 0),
    column("memory-plain.txt", 0), None, "kB")
ours_ms, ours_kb = column("launch-ours.txt", 0), column("launch-ours.txt", 1)
row("launch to window mapped vs zenity --forms", ours_ms, column("launch-zenity.txt", 0), 1.0, "ms")
row("launch to window mapped vs bare Qt dialog", ours_ms, column("launch-bare.txt", 0), 1.3, "ms")
row("peak resident memory vs zenity --forms", ours_kb, column("launch-zenity.txt", 1), 0.5, "kB")
row("peak resident memory vs bare Qt dialog", ours_kb, column("launch-bare.txt", 1), 1.2, "kB")
rows.append(("Windows executable size", f"{exe_size / 1e6:.3g} MB", "1 MB", f"{exe_size / 1e6:.2f}", "< 1.0",
             "met" if exe_size < 1e6 else f"MISSED by {exe_size / 1e6 - 1:.0%}"))

headers = ("measure", "ours: median (spread)", "against: median (spread)", "ratio", "target", "")
widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(len(headers))]
print()
for r in [headers] + rows:
    print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
