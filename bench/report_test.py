#!/usr/bin/env python3
"""Checks the benchmark table's verdicts and its flush check on small sets of figures."""
import contextlib
import io
import json
import sys
import tempfile
import unittest
from pathlib import Path

# The module is imported from the source tree, which is to gain no __pycache__.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import report  # noqa: E402


def verdict_of(ours, against, target):
    table = report.Table()
    table.row("line", "", ours, against, target, "ms")
    return table.rows[0][-1], table.rows[0][4]


class Verdicts(unittest.TestCase):
    def test_each_round_gives_one_ratio(self):
        # (ours, against, target, verdict): 41 rounds each.
        steady = [1.0] * 41
        rising = [1.0 + k / 200 for k in range(41)]  # 1.0 to 1.2
        cases = [
            (steady, steady, 1.1, "met"),
            ([1.2] * 41, steady, 1.1, "MISSED"),
            (rising, steady, 1.1, "within noise"),
            # Four slow rounds of 41 stay above the 90th percentile.
            ([1.0] * 37 + [2.0] * 4, steady, 1.1, "met"),
            ([1.0] * 4 + [1.3] * 37, steady, 1.1, "MISSED"),
            ([1.1] * 41, steady, 1.1, "met"),
            ([3.0] * 41, steady, None, "reference"),
        ]
        for ours, against, target, expected in cases:
            with self.subTest(target=target, expected=expected, ours=ours[::10]):
                self.assertEqual(verdict_of(ours, against, target)[0], expected)

    def test_rounds_are_paired_not_pooled(self):
        # The machine's load swings both sides of each round alike: every round's ratio is 1.05,
        # though either side alone spreads over a factor of ten.
        against = [1.0 + (k % 10) for k in range(41)]
        ours = [a * 1.05 for a in against]
        found, shown = verdict_of(ours, against, 1.1)
        self.assertEqual(found, "met")
        self.assertEqual(shown, "1.05 (1.05-1.05)")

    def test_rounds_must_match_in_number(self):
        with self.assertRaises(SystemExit):
            verdict_of([1.0] * 41, [1.0] * 40, 1.1)


def side(ms, data, folder, renames):
    return {"data_flushes": data, "folder_flushes": folder, "renames": renames, "ms": ms}


def write_figures(out, install_folder_flushes):
    rounds = [2.0, 2.1, 1.9]
    same = side(rounds, 1, 3, 6)
    core = [
        {"comparison": "preview", "variants": {"1GiB": side(rounds, 0, 0, 0),
                                               "1KiB": side(rounds, 0, 0, 0)}},
        {"comparison": "5000", "variants": {"install": side(rounds, 1, install_folder_flushes, 6),
                                            "by_hand": same,
                                            "durable_move": side(rounds, 1, 2, 4)}},
        {"comparison": "1000000", "variants": {"install": same, "by_hand": same,
                                               "durable_move": side(rounds, 1, 2, 4)}},
        {"comparison": "1000000crlf", "variants": {"install": same, "by_hand": same,
                                                   "durable_move": side(rounds, 1, 2, 4)}},
        {"comparison": "companions", "variants": {"256MB": same, "1KB": same}},
        {"comparison": "across", "variants": {"install": side(rounds, 4, 3, 4),
                                              "by_hand": side(rounds, 4, 3, 4)}},
    ]
    (out / "core-ext4.json").write_text(json.dumps(core))
    (out / "core-ext4.label").write_text("ext4 (journal)\n")
    for name in ("memory-install", "memory-plain"):
        (out / f"{name}.txt").write_text("4000\n4100\n4050\n")
    for name in ("launch-ours", "launch-widgets", "launch-bare", "launch-zenity", "launch-ours-wm",
                 "launch-widgets-wm", "launch-bare-wm", "launch-zenity-wm", "wine-ours",
                 "wine-bare"):
        (out / f"{name}.txt").write_text("40.0 31000\n41.0 31000\n39.0 31000\n")


def run_report(install_folder_flushes, system_calls=None):
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder)
        write_figures(out, install_folder_flushes)
        if system_calls:
            # The counts the kernel gave for each side of the 5000-line line.
            core = json.loads((out / "core-ext4.json").read_text())
            sides = next(c for c in core if c["comparison"] == "5000")["variants"]
            for name, count in system_calls.items():
                sides[name] = dict(sides[name], system_calls=count)
            (out / "core-ext4.json").write_text(json.dumps(core))
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            status = report.main(out, 249000)
        return status, printed.getvalue()


class FlushCheck(unittest.TestCase):
    def test_the_same_flushes_pass(self):
        status, printed = run_report(3)
        self.assertEqual(status, 0)
        self.assertNotIn("DO NOT FLUSH", printed)
        self.assertIn("1+3      1+3", printed)
        self.assertRegex(printed, r"launch to window mapped vs Qt dialog, same widgets +openbox")

    def test_each_sides_system_calls_stand_beside_its_flushes(self):
        status, printed = run_report(3, {"install": 86, "by_hand": 44})
        self.assertEqual(status, 0)
        self.assertRegex(printed, r"5000 lines vs the same install by hand .*"
                                  r"1\+3, 86 calls +1\+3, 44 calls")
        self.assertRegex(printed, r"1,000,000 LF lines vs the same install by hand .*1\+3 +1\+3 ")

    def test_a_flush_more_in_the_install_fails_loudly(self):
        status, printed = run_report(4)
        self.assertEqual(status, 1)
        self.assertIn("DO NOT FLUSH OR RENAME ALIKE", printed)
        self.assertIn("ext4 (journal), 5000 lines", printed)


if __name__ == "__main__":
    unittest.main()
