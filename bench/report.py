#!/usr/bin/python3
"""Prints every figure of bench/targets.tsv beside its target, from a Google Benchmark JSON file and the lines of
the measurement scripts, with the machine's load average (on a busy machine times run high); exits 1 when
a figure misses its target or was not measured.

    report.py [--measured-only] TARGETS BENCHMARK_JSON SCRIPT_LINES

--measured-only leaves out the targets nothing measured (for a run of some of the benchmarks).
"""
import json
import os
import sys

TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def read_targets(path):
    targets = []
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) != 4:
                sys.exit(f"{path}:{number}: expected four tab-separated fields")
            figure, bound, unit, what = parts
            comparison, _, limit = bound.partition(" ")
            if comparison not in ("<=", ">=") or not limit:
                sys.exit(f"{path}:{number}: the bound must read '<= N' or '>= N'")
            targets.append((figure, comparison, float(limit), unit, what))
    return targets


def read_benchmarks(benchmark_json):
    """The runs and their context (the machine, the load average when they started)."""
    try:
        with open(benchmark_json, encoding="utf-8") as file:
            data = json.load(file)
        return data.get("benchmarks", []), data.get("context", {})
    except (OSError, ValueError):
        return [], {}


def load_line(context):
    """The load average (1, 5, 15 minutes) when the benchmarks started and now, against the number of cores."""
    def averages(values):
        return " ".join(f"{value:.1f}" for value in values)
    cores = context.get("num_cpus") or os.cpu_count()
    started = context.get("load_avg")
    line = f"load average on {cores} cores: "
    if started:
        line += f"{averages(started)} when the benchmarks started, "
    return line + f"{averages(os.getloadavg())} now"


def read_figures(runs, script_lines):
    figures = {}  # name -> (value, unit)
    for run in runs:
        if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
            continue
        name = run["name"]
        figures[name] = (run["real_time"], run.get("time_unit", "ns"))
        for key, value in run.items():
            if isinstance(value, (int, float)) and key not in (
                "real_time", "cpu_time", "iterations", "repetitions", "repetition_index", "threads",
                "family_index", "per_family_instance_index",
            ):
                figures[f"{name}:{key}"] = (value, "")
    try:
        with open(script_lines, encoding="utf-8") as file:
            for line in file:
                parts = line.rstrip("\n").split("\t")
                if len(parts) == 3:
                    try:
                        figures[parts[0]] = (float(parts[1]), parts[2])
                    except ValueError:
                        pass
    except OSError:
        pass
    return figures


def convert(value, unit, wanted):
    if unit in TIME_UNITS and wanted in TIME_UNITS:
        return value * TIME_UNITS[unit] / TIME_UNITS[wanted]
    return value


def main():
    arguments = sys.argv[1:]
    measured_only = arguments[:1] == ["--measured-only"]
    if measured_only:
        arguments = arguments[1:]
    if len(arguments) != 3:
        sys.exit(__doc__)
    targets = read_targets(arguments[0])
    runs, context = read_benchmarks(arguments[1])
    figures = read_figures(runs, arguments[2])
    if measured_only:
        targets = [t for t in targets if t[0] in figures]
    width = max([len(t[0]) for t in targets] + [6])
    print(f"\n{load_line(context)}")
    print(f"{'figure':<{width}}  {'measured':>12}  {'target':>12}  result")
    failed = False
    for figure, comparison, limit, unit, what in targets:
        target = f"{comparison} {limit:g} {unit}"
        if figure not in figures:
            print(f"{figure:<{width}}  {'-':>12}  {target:>12}  NOT MEASURED  ({what})")
            failed = True
            continue
        value = convert(*figures[figure], unit)
        met = value <= limit if comparison == "<=" else value >= limit
        failed |= not met
        print(f"{figure:<{width}}  {value:>9.2f} {unit:<2}  {target:>12}  {'ok' if met else 'MISSED'}  ({what})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
