"""Gathers the runs that bench/compare/run timed in pairs.

    pairs.py PAIRS_DIRECTORY RUNS OUTPUT_PREFIX

PAIRS_DIRECTORY holds veltrim.N.json and cp.N.json for N below RUNS, each
hyperfine's export of one run.  Writes OUTPUT_PREFIX.veltrim.json and
OUTPUT_PREFIX.cp.json in the shape hyperfine exports for a row of runs, and
OUTPUT_PREFIX.pairs.json with veltrim's time over cp's in each pair, of the
wall clock and of the processor (user + system).
"""
import json
import os
import statistics
import sys

TOOLS = ("veltrim", "cp")


def one_run(directory, tool, index):
    with open(os.path.join(directory, "%s.%d.json" % (tool, index))) as f:
        result = json.load(f)["results"][0]
    if len(result["times"]) != 1:
        raise SystemExit("pairs.py: %s run %d holds %d runs, not one"
                         % (tool, index, len(result["times"])))
    if any(code != 0 for code in result.get("exit_codes", [0])):
        raise SystemExit("pairs.py: %s run %d failed" % (tool, index))
    return result


def as_row(runs):
    """The runs in the shape of one hyperfine result of many runs."""
    times = [run["times"][0] for run in runs]
    return {
        "command": runs[0]["command"],
        "mean": statistics.mean(times),
        "stddev": statistics.stdev(times) if len(times) > 1 else 0.0,
        "median": statistics.median(times),
        "user": statistics.mean(run["user"] for run in runs),
        "system": statistics.mean(run["system"] for run in runs),
        "min": min(times),
        "max": max(times),
        "times": times,
        "user_times": [run["user"] for run in runs],
        "system_times": [run["system"] for run in runs],
    }


def main():
    directory, count, prefix = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    runs = {tool: [one_run(directory, tool, i) for i in range(count)] for tool in TOOLS}
    rows = {tool: as_row(runs[tool]) for tool in TOOLS}
    for tool in TOOLS:
        with open("%s.%s.json" % (prefix, tool), "w") as f:
            json.dump({"results": [rows[tool]]}, f)

    veltrim, cp = rows["veltrim"], rows["cp"]
    wall = [v / c for v, c in zip(veltrim["times"], cp["times"])]
    # A processor time of 0 (cp of a small file, in rusage's steps) leaves
    # the pair out of the processor's ratios.
    cpu = [(vu + vs) / (cu + cs)
           for vu, vs, cu, cs in zip(veltrim["user_times"], veltrim["system_times"],
                                     cp["user_times"], cp["system_times"])
           if cu + cs > 0]
    with open(prefix + ".pairs.json", "w") as f:
        json.dump({"wall": wall, "cpu": cpu}, f)


if __name__ == "__main__":
    main()
