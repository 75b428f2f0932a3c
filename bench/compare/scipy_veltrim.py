"""The tool's job as a numpy/scipy user would write it, as a peer in the speed
comparison: the same arguments, files and log lines, scipy's own filter
design and filtering in float32.  Its results are close to the tool's, not
equal: firwin's taps and lfilter's summation order are scipy's own.  Its
argument checks are Python's conversions, stricter than strtod and strtol
about trailing text, and firwin takes cutoffs below 0.5 only.

    python3 scipy_veltrim.py <fs> <# taps> <# error limit>
"""
import re
import sys
import syslog

import numpy as np
from scipy import signal

CAL_FILE_PATH = "/opt/norvane/brennik/calibration/calibration.xml"
UPDATED_CAL_PATH = "/tmp/calibration.xml"
USAGE = "Usage: veltrim <fs> <# taps> <# error limit>"


def refuse(message):
    print(message)
    print(USAGE)
    sys.exit(64)


def parse_arguments(argv):
    if len(argv) != 4:
        refuse("Invalid number of arguments.")
    try:
        cutoff = float(np.float32(float(argv[1])))
    except ValueError:
        cutoff = 0.0
    if cutoff == 0.0 or cutoff >= 1.0:
        refuse("Invalid cutoff frequency")
    try:
        taps = int(argv[2], 0)
    except ValueError:
        refuse("Invalid number of taps (32-1000)")
    if taps % 2 != 0 or not 32 <= taps <= 1000:
        refuse("Invalid number of taps. Taps must be even (32-1000)")
    try:
        limit = int(argv[3], 10)
    except ValueError:
        limit = 0
    if not 1 <= limit <= 200:
        refuse("Invalid error limit (1-200)")
    return cutoff, taps, limit


def read_power_deltas():
    try:
        with open(CAL_FILE_PATH, "rb") as calibration:
            text = calibration.read()
    except OSError:
        syslog.syslog(syslog.LOG_ERR, "Unable to read cal file %s" % CAL_FILE_PATH)
        return np.empty(0, dtype=np.float32)
    found = re.findall(rb"<power_delta>([^<]*)</power_delta>", text)
    return np.array(found, dtype=np.float64).astype(np.float32)


def write_power_deltas(start, filtered):
    try:
        source = open(CAL_FILE_PATH, "r", encoding="latin-1", newline="")
        target = open(UPDATED_CAL_PATH, "w", encoding="latin-1", newline="")
    except OSError:
        syslog.syslog(syslog.LOG_ERR, "Unable to update cal file")
        return False
    syslog.syslog(syslog.LOG_INFO, "Updating Cal File")
    values = iter(filtered[start:].tolist())
    with source, target:
        for line in source:
            if "power_delta" in line:
                line = " <power_delta>%-2.2f</power_delta>\n" % next(values)
            target.write(line)
    return True


def main():
    cutoff, taps, limit = parse_arguments(sys.argv)
    # firwin's cutoff is relative to fs; ours is a fraction of the sampling rate.
    coefficients = signal.firwin(taps, abs(cutoff), window="hamming", fs=1.0).astype(np.float32)
    values = read_power_deltas()
    if values.size == 0:
        return 0
    padded = np.pad(values, taps, mode="edge")
    filtered = signal.lfilter(coefficients, np.ones(1, dtype=np.float32), padded)
    offset = taps + taps // 2
    window = slice(offset, offset + values.size)
    error = float(np.abs(padded[window] - filtered[window]).sum(dtype=np.float32))
    syslog.syslog(syslog.LOG_INFO, "Error Summation %f" % error)
    if error > limit:
        return 0 if write_power_deltas(offset, filtered) else 74
    return 0


if __name__ == "__main__":
    sys.exit(main())
