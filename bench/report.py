#!/usr/bin/env python3
"""Prints the benchmark table: each figure's median, its spread, and its ratio to the figure it
is measured against, with its target and whether it was met."""
import json
import statistics
import sys
from pathlib import Path

out = Path(sys.argv[1])
exe_size = int(sys.argv[2])

runs = {}
for source in ("core.json", "large.json"):
    for b in json.loads((out / source).read_text())["benchmarks"]:
        if b.get("run_type") == "iteration" and not b.get("error_occurred"):
            scale = {"us": 1e-3, "ms": 1}[b["time_unit"]]
            runs.setdefault(b["run_name"], []).append(b["real_time"] * scale)


def core(name):
    if name not in runs:
        sys.exit(f"no figures for {name}: the benchmark failed or was left out")
    return runs[name]


def column(path, index):
    return [float(line.split()[index]) for line in (out / path).read_text().split("\n") if line.strip()]


def spread(values):
    return f"{min(values):.3g} to {max(values):.3g}"


def verdict(ratio, target):
    if target is None:
        return ""
    return "met" if ratio <= target else f"MISSED by {ratio / target - 1:.0%}"


rows = []


def row(what, ours, against, target, unit):
    if unit == "kB":
        ours, against, unit = [v / 1000 for v in ours], [v / 1000 for v in against], "MB"
    m, a = statistics.median(ours), statistics.median(against)
    rows.append((what, f"{m:.3g} {unit} ({spread(ours)})", f"{a:.3g} {unit} ({spread(against)})",
                 f"{m / a:.2f}", "" if target is None else f"<= {target}", verdict(m / a, target)))


row("start-up preview, 1 GiB vs 1 KiB file", core("BM_StartupPreview/1073741824"),
    core("BM_StartupPreview/1024"), 1.5, "ms")
small = core("BM_Install/lines:5000/across:0/real_time")
row("install, 5000 lines + cf6 pair vs durable copy+delete", small,
    core("BM_CopyDelete/lines:5000/across:0/real_time"), 1.0, "ms")
row("install, 5000 lines + cf6 pair vs durable move by hand", small,
    core("BM_ManualMove/lines:5000/real_time"), 1.3, "ms")
row("install, two 256 MB companions vs mv + one flush", core("BM_InstallLarge/iterations:1/real_time"),
    core("BM_MvLarge/iterations:1/real_time"), 1.5, "ms")
row("install, 1000000 lines + cf6 pair vs durable copy+delete",
    core("BM_Install/lines:1000000/across:0/real_time"),
    core("BM_CopyDelete/lines:1000000/across:0/real_time"), 1.2, "ms")
row("peak memory, install of 1000000 lines vs durable copy", column("memory-install.txt", 0),
    column("memory-plain.txt", 0), 1.5, "kB")
row("install across file systems, 5000 lines vs durable copy+delete",
    core("BM_Install/lines:5000/across:1/real_time"),
    core("BM_CopyDelete/lines:5000/across:1/real_time"), 1.5, "ms")
ours_ms, ours_kb = column("launch-ours.txt", 0), column("launch-ours.txt", 1)
row("launch to window mapped vs Qt dialog, same widgets", ours_ms, column("launch-widgets.txt", 0), 1.1, "ms")
row("peak resident memory vs Qt dialog, same widgets", ours_kb, column("launch-widgets.txt", 1), 1.1, "kB")
row("launch to window mapped vs bare Qt dialog", ours_ms, column("launch-bare.txt", 0), None, "ms")
row("peak resident memory vs bare Qt dialog", ours_kb, column("launch-bare.txt", 1), None, "kB")
row("launch to window mapped vs zenity --forms", ours_ms, column("launch-zenity.txt", 0), None, "ms")
row("peak resident memory vs zenity --forms", ours_kb, column("launch-zenity.txt", 1), None, "kB")
row("Wine: launch to window mapped vs bare Win32 dialog", column("wine-ours.txt", 0),
    column("wine-bare.txt", 0), 1.3, "ms")
row("Wine: peak resident memory vs bare Win32 dialog", column("wine-ours.txt", 1),
    column("wine-bare.txt", 1), None, "kB")
limit = 200e3
rows.append(("Windows executable size vs 200 KB", f"{exe_size / 1e3:.0f} KB", "200 KB",
             f"{exe_size / limit:.2f}", "<= 1.0", verdict(exe_size / limit, 1.0)))

headers = ("measure", "ours: median (spread)", "against: median (spread)", "ratio", "target", "")
widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(len(headers))]
print()
for r in [headers] + rows:
    print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
