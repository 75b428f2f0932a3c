"""Prints the results of bench/compare/run as markdown tables.

    table.py RESULTS_DIRECTORY
"""
import json
import os
import platform
import statistics
import subprocess
import sys

TOOLS = ("veltrim", "cp", "plain", "scipy")


def seconds(results, job, tool):
    with open(os.path.join(results, "%s.%s.json" % (job, tool))) as f:
        return json.load(f)["results"][0]


def peak_mib(results, job, tool):
    with open(os.path.join(results, "%s.%s.rss" % (job, tool))) as f:
        return int(f.read().split()[-1]) / 1024.0


def pair_ratio(results, job, clock):
    """The median over the pairs of veltrim's time over cp's, of `clock`
    ("wall" or "cpu"); None when no pair gives one."""
    with open(os.path.join(results, "%s.pairs.json" % job)) as f:
        ratios = json.load(f)[clock]
    return statistics.median(ratios) if ratios else None


def ratio_text(value):
    return "–" if value is None else "%.2f" % value


def duration(value):
    if value < 1.0:
        return "%.3g ms" % (value * 1000.0)
    return "%.3g s" % value


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.machine()


def main():
    results = sys.argv[1]
    with open(os.path.join(results, "jobs")) as f:
        jobs = sorted((int(words[0]), int(words[1]), words[4].split(","))
                      for words in (line.split() for line in f))

    # cp of the same file is the floor: a run reads all of the file and
    # writes an update file about as long.  Above 1, veltrim took longer:
    # the ratio of the two medians, and the median of the pairs' ratios.
    print("| values | taps | veltrim | cp | plain | scipy | veltrim ÷ cp | in pairs "
          "| plain ÷ veltrim | scipy ÷ veltrim | peak RSS veltrim | cp | plain | scipy |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for values, taps, _ in jobs:
        job = "%d-%d" % (values, taps)
        median = {tool: seconds(results, job, tool)["median"] for tool in TOOLS}
        rss = {tool: peak_mib(results, job, tool) for tool in TOOLS}
        print("| {:,} | {} | {} | {} | {} | {} | {:.2f} | {} | {:.2f} | {:.1f} "
              "| {:.1f} MiB | {:.1f} MiB | {:.1f} MiB | {:.1f} MiB |".format(
                  values, taps, duration(median["veltrim"]), duration(median["cp"]),
                  duration(median["plain"]), duration(median["scipy"]),
                  median["veltrim"] / median["cp"], ratio_text(pair_ratio(results, job, "wall")),
                  median["plain"] / median["veltrim"],
                  median["scipy"] / median["veltrim"], rss["veltrim"], rss["cp"], rss["plain"],
                  rss["scipy"]))

    # The processor time of the same runs: steadier than the wall clock
    # when other work shares the machine, and what a machine running many
    # runs at once pays.
    print()
    print("Processor time (user + system, mean of the same runs; in pairs, the median")
    print("of the pairs' ratios):")
    print()
    print("| values | taps | veltrim | cp | plain | scipy | veltrim ÷ cp | in pairs "
          "| plain ÷ veltrim | scipy ÷ veltrim |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for values, taps, _ in jobs:
        job = "%d-%d" % (values, taps)
        cpu = {}
        for tool in TOOLS:
            timing = seconds(results, job, tool)
            cpu[tool] = timing["user"] + timing["system"]
        print("| {:,} | {} | {} | {} | {} | {} | {:.2f} | {} | {:.2f} | {:.1f} |".format(
            values, taps, duration(cpu["veltrim"]), duration(cpu["cp"]), duration(cpu["plain"]),
            duration(cpu["scipy"]), cpu["veltrim"] / cpu["cp"],
            ratio_text(pair_ratio(results, job, "cpu")), cpu["plain"] / cpu["veltrim"],
            cpu["scipy"] / cpu["veltrim"]))

    runtime = [(values, taps) for values, taps, tools in jobs if "veltrim-shared-runtime" in tools]
    for values, taps in runtime:
        job = "%d-%d" % (values, taps)
        print()
        print("The runtime of veltrim, {:,} values, {} taps:".format(values, taps))
        print()
        print("| runtime | median | mean user | mean system | peak RSS |")
        print("|---|---:|---:|---:|---:|")
        for label, tool in (("all static, a static PIE (default)", "veltrim"),
                            ("C library shared", "veltrim-shared-libc"),
                            ("C++ runtime and C library shared", "veltrim-shared-runtime")):
            timing = seconds(results, job, tool)
            print("| {} | {} | {} | {} | {:.1f} MiB |".format(
                label, duration(timing["median"]), duration(timing["user"]),
                duration(timing["system"]), peak_mib(results, job, tool)))

    hyperfine = subprocess.run(["hyperfine", "--version"], capture_output=True, text=True).stdout.strip()
    load = []
    for name in ("load-before", "load-after"):
        try:
            with open(os.path.join(results, name)) as f:
                load.append(f.read().split()[0])
        except OSError:
            load.append("?")
    print()
    print("Measured on %s (%d cores), Linux %s, with %s; load average %s before, %s after." % (
        cpu_model(), os.cpu_count() or 0, platform.release(), hyperfine, load[0], load[1]))


if __name__ == "__main__":
    main()
