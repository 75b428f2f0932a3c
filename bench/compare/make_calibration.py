"""Writes a calibration file of COUNT power_delta values for the speed
comparison: a slow drift plus noise, one element a line, about 49 bytes a
line.  The same COUNT always gives the same file.

    make_calibration.py COUNT OUTPUT
"""
import sys

import numpy as np


def main():
    count = int(sys.argv[1])
    rng = np.random.default_rng(20261220)
    index = np.arange(count)
    values = 3.0 * np.sin(2.0 * np.pi * index / 5000.0) + rng.normal(0.0, 2.0, count)
    with open(sys.argv[2], "w", encoding="ascii", newline="\n") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<calibration>\n  <table name="gain">\n')
        step = 1 << 16
        for first in range(0, count, step):
            out.write("".join("        <power_delta>%.10f</power_delta>\n" % v
                              for v in values[first:first + step].tolist()))
        out.write("  </table>\n</calibration>\n")


if __name__ == "__main__":
    main()
