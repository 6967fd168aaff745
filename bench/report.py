#!/usr/bin/env python3
"""Puts fresh figures into docs/PERFORMANCE.md: the machine, the table of the
microbenchmarks (Google Benchmark's JSON output), the Windows program's
end-to-end tables and the Linux daemon's (bench/throughput.py's Markdown),
and what counting costs the daemon (bench/counting.py's Markdown), each
between its pair of marker comments; the text around them is left as
written. A block whose figures were not given, or not measured (an empty
file), keeps the figures it has.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--micro", help="bench_logic --benchmark_out JSON")
    parser.add_argument("--e2e", help="throughput.py --markdown output")
    parser.add_argument("--daemon", help="throughput.py --daemon-markdown output")
    parser.add_argument("--counting", help="counting.py --counting-markdown output")
    parser.add_argument("--doc", required=True)
    return parser.parse_args()


def find_first_match(path, pattern):
    with open(path) as f:
        for line in f:
            found = re.match(pattern, line)
            if found:
                return found.group(1).strip()
    return "unknown"


def read_wine_version():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"


def describe_machine():
    memory_kb = int(find_first_match("/proc/meminfo", r"MemTotal:\s+(\d+)"))
    return "\n".join([
        "| | |", "|---|---|",
        "| Cores (nproc) | %d |" % os.cpu_count(),
        "| CPU | %s |" % find_first_match("/proc/cpuinfo", r"model name\s*:\s*(.*)"),
        "| Memory | %.1f GiB |" % (memory_kb / 1024 / 1024),
        "| Kernel | %s |" % os.uname().release,
        "| Wine | %s |" % read_wine_version(),
        "| Measured | %s |" % time.strftime("%Y-%m-%d %H:%M %Z"),
    ])


def convert_to_seconds(value, unit):
    return value * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[unit]


def describe_micro(path):
    with open(path) as f:
        results = json.load(f)
    context = results.get("context", {})
    rows = ["| Benchmark | CPU time per iteration | MB/s | ns per byte | Lines/s | Sends per iteration |",
            "|---|--:|--:|--:|--:|--:|"]
    medians = [b for b in results["benchmarks"] if b.get("aggregate_name") == "median"]
    for bench in medians or [b for b in results["benchmarks"] if b.get("run_type") != "aggregate"]:
        name = bench.get("run_name", bench["name"])
        rows.append("| %s | %s | %s | %s | %s | %s |" % (
            name, format_time(convert_to_seconds(bench["cpu_time"], bench["time_unit"])),
            format_value(bench.get("bytes_per_second"), 1e-6, "%.1f"), format_value(bench.get("per_byte"), 1e9, "%.3f"),
            format_value(bench.get("items_per_second"), 1.0, "%.3g"), format_value(bench.get("sends_per_iter"), 1.0, "%.0f")))
    if medians:
        rows += ["", "Medians of %d repetitions; rates are per CPU second." % medians[0].get("repetitions", 0)]
    load = context.get("load_avg")
    if load:
        rows += ["", "Load average when they ran: %s." % ", ".join("%.2f" % v for v in load)]
    return "\n".join(rows)


def format_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return "%.3g %s" % (seconds / scale, unit)
    return "%.3g ns" % (seconds * 1e9)


def format_value(value, scale, pattern):
    return "" if value is None else pattern % (value * scale)


def replace_block(text, name, body):
    begin, end = "<!-- %s:begin -->" % name, "<!-- %s:end -->" % name
    if begin not in text or end not in text:
        sys.exit("%s and %s are missing from the document" % (begin, end))
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    return head + begin + "\n" + body.strip() + "\n" + end + tail


def read_tables(path):
    """throughput.py's Markdown, or "" when not given or nothing was measured."""
    if not path:
        return ""
    with open(path) as f:
        return f.read().strip()


def main():
    args = parse_args()
    with open(args.doc) as f:
        text = f.read()
    e2e, daemon, counting = read_tables(args.e2e), read_tables(args.daemon), read_tables(args.counting)
    # The machine table's date is that of the microbenchmarks and the
    # Windows program's figures; the daemon's tables carry their own.
    if args.micro or e2e:
        text = replace_block(text, "machine", describe_machine())
    if args.micro:
        text = replace_block(text, "micro", describe_micro(args.micro))
    if e2e:
        text = replace_block(text, "e2e", e2e)
    if daemon:
        text = replace_block(text, "daemon", daemon)
    if counting:
        text = replace_block(text, "counting", counting)
    with open(args.doc, "w") as f:
        f.write(text)
    print("figures written to %s" % args.doc)
    return 0


if __name__ == "__main__":
    sys.exit(main())
