#!/usr/bin/env python3
"""Inputs for comparing two marl-solve builds in their other modes.

    write_mode_inputs.py OUT MARL_SOLVE PROBLEM_DIR...

Each PROBLEM_DIR holds A.txt, b.txt and c.txt (as marl-write-problems --text
writes them). Writes into OUT, from the first problem: A.bin, b.bin and c.bin
(raw little-endian doubles) and A.txt; then selftest.bin, a self-test data
file of every problem with the results MARL_SOLVE gives for it, and
selftest-wrong.bin, the same with the last bit of one expected value flipped.
"""
import os
import shutil
import struct
import subprocess
import sys

STOPS = {"relative-change": 0, "level": 1, "infinite": 2}


def number(word):
    # float() reads "NaN", "Inf" and "-Inf" too, and every decimal exactly.
    return float(word)


def numbers(path):
    with open(path) as f:
        return [number(w) for w in f.read().replace(",", " ").split()]


def doubles(values):
    return b"".join(struct.pack("<d", v) for v in values)


def matrix_column_major(path):
    rows = [[number(w) for w in line.split()] for line in open(path) if line.strip()]
    return [rows[r][s] for s in range(len(rows)) for r in range(len(rows))]


def record(directory, solver):
    c = open(os.path.join(directory, "c.txt")).read().strip()
    run = subprocess.run([solver, "--stats", "A.txt", "b.txt", c], cwd=directory,
                         capture_output=True, text=True, check=True)
    x = [number(w) for w in run.stdout.split()]
    stats = run.stderr.split()
    fields = dict(zip(stats[0::2], stats[1::2]))
    name = os.path.basename(os.path.normpath(directory)).encode()[:31].ljust(32, b"\0")
    return (name + doubles(matrix_column_major(os.path.join(directory, "A.txt"))) +
            doubles(numbers(os.path.join(directory, "b.txt"))) + doubles([number(c)]) +
            doubles(x) + doubles([number(fields["objective"])]) +
            struct.pack("<QQQ", int(fields["passes"]), int(fields["evaluations"]),
                        STOPS[fields["stopped"]]))


def main():
    out, solver, problems = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3:]
    os.makedirs(out, exist_ok=True)
    first = problems[0]
    shutil.copyfile(os.path.join(first, "A.txt"), os.path.join(out, "A.txt"))
    with open(os.path.join(out, "A.bin"), "wb") as f:
        f.write(doubles(matrix_column_major(os.path.join(first, "A.txt"))))
    with open(os.path.join(out, "b.bin"), "wb") as f:
        f.write(doubles(numbers(os.path.join(first, "b.txt"))))
    with open(os.path.join(out, "c.bin"), "wb") as f:
        f.write(doubles(numbers(os.path.join(first, "c.txt"))))
    records = [record(p, solver) for p in problems]
    header = b"MARLST01" + struct.pack("<Q", len(records))
    with open(os.path.join(out, "selftest.bin"), "wb") as f:
        f.write(header + b"".join(records))
    # The last bit of x(1) of the first problem: name, A, b and c come first.
    wrong = bytearray(records[0])
    wrong[32 + 8 * (69 * 69 + 69 + 1)] ^= 1
    with open(os.path.join(out, "selftest-wrong.bin"), "wb") as f:
        f.write(header + bytes(wrong) + b"".join(records[1:]))


if __name__ == "__main__":
    main()
