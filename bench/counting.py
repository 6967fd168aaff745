#!/usr/bin/env python3
"""What counting costs the Linux daemon: two builds, one without the counters
and one with them, measured in one run with bench/throughput.py's own feeds,
alternating build by build within each round, so that the host's drift meets
both alike; with each build's microbenchmarks of the decoder and the pipeline."""
import argparse
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import throughput  # noqa: E402  (the feeds, sessions and figures of make bench)
from throughput import harness  # noqa: E402

# The daemon's rows the cost targets are about, binary input through the pty:
# a busy real receiver (40,000 B/s every 10 ms, its share of a core) and
# 3 Mbaud every 4 ms (CPU s per MB), plain and compressed; a silent receiver
# with the link up (share of a core, wakes a second).
RATES = ("400000@10", "3000000")
UPSTREAMS = ("plain", "compressed")
# The decoder alone and the whole step for a read; the memcpy of the same
# bytes beside them tells the machine's own drift.
MICRO_FILTER = "^(decodeStream|handleStream|copyStream)/"


def parse_args():
    parser = argparse.ArgumentParser(
        description=__doc__, epilog="Any other option is passed to bench/throughput.py's (--duration, --idle, "
                                    "--period, --upmon, --work, --json, --from-json, --quick); the idle "
                                    "measurement lasts at most %.0f s." % throughput.TARGET_IDLE)
    parser.add_argument("--without", help="folder with skyrelayd and bench_logic built without the counters")
    parser.add_argument("--with", dest="with_", help="folder with skyrelayd and bench_logic built with them")
    parser.add_argument("--without-label", default="without", help="what the first build is (a commit)")
    parser.add_argument("--with-label", default="with", help="what the second build is (a commit)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds, each measuring both builds")
    parser.add_argument("--repetitions", type=int, default=3, help="bench_logic's repetitions per build and round")
    parser.add_argument("--counting-markdown", help="write the tables here")
    own, rest = parser.parse_known_args()
    args = throughput.parse_args(rest)
    for name, value in vars(own).items():
        setattr(args, name, value)
    if not args.from_json and not (args.without and args.with_):
        parser.error("--without and --with are needed for a run")
    args.programs = "daemon"
    return args


# --- the run -----------------------------------------------------------------

def prepare_build(args, label, folder):
    """The build's daemon and microbenchmarks copied into the work tree (a
    rebuild during the run cannot change them), and what they are."""
    copy, program = throughput.snapshot_dist(os.path.abspath(folder), os.path.join(args.work, label),
                                             ("skyrelayd", "bench_logic"))
    program["commit"] = label
    return {"label": label, "daemon": os.path.join(copy, "skyrelayd"),
            "bench_logic": os.path.join(copy, "bench_logic"), "program": program}


def run_micro(args, build, results, name):
    """bench_logic's decoder and pipeline benchmarks, every repetition kept."""
    out = os.path.join(args.work, "%s-bench_logic.json" % name)
    subprocess.run([build["bench_logic"], "--benchmark_filter=" + MICRO_FILTER,
                    "--benchmark_repetitions=%d" % args.repetitions, "--benchmark_out=" + out,
                    "--benchmark_out_format=json"], stdout=subprocess.DEVNULL, check=True)
    with open(out) as f:
        data = json.load(f)
    results["micro"] = {"load_avg": data["context"].get("load_avg"), "runs": [
        {"name": b["run_name"], "per_byte": b.get("per_byte"), "bytes_per_second": b.get("bytes_per_second")}
        for b in data["benchmarks"] if b.get("run_type") == "iteration"]}
    print("bench_logic %s: %s" % (build["label"], ", ".join(
        "%s %.3f ns/B" % (r["name"], r["per_byte"] * 1e9) for r in results["micro"]["runs"])), flush=True)


def run_rounds(args, builds):
    """Each round: for each measurement, each build in turn."""
    bench = throughput.Bench(args)
    pool = throughput.Pool("binary")
    idle = min(throughput.TARGET_IDLE, args.idle)
    groups = [("micro", lambda build, name: run_micro(args, build, bench.results, name)),
              ("idle", lambda build, name: bench.run_idle(idle))]
    groups += [(upstream, lambda build, name, u=upstream: bench.run_mode("binary", u, pool, "serial"))
               for upstream in UPSTREAMS]
    results = {"builds": [b["program"] for b in builds], "rounds": [], "began": time.time(),
               "settings": {"duration": args.duration, "idle": idle, "period": args.period,
                            "repetitions": args.repetitions, "rates": RATES}}
    try:
        with bench.fixed_rates(RATES):
            bench.session_class = throughput.DaemonSession
            for number in range(1, args.rounds + 1):
                measured = {b["label"]: {"modes": [], "latency": [], "feed": [], "idle": None, "others": {}}
                            for b in builds}
                results["rounds"].append(measured)
                for what, group in groups:
                    for build in builds:
                        print("-- round %d of %d: %s, %s" % (number, args.rounds, what, build["label"]), flush=True)
                        name = "%s-%d-" % (build["label"], number)
                        bench.results, bench.name_prefix = measured[build["label"]], name
                        harness.CONFIG["daemon"] = build["daemon"]
                        machine_before, began = throughput.read_all_cpu(), time.monotonic()
                        group(build, name + what)
                        measured[build["label"]]["others"][what] = throughput.sum_others_cpu(
                            machine_before, throughput.read_all_cpu(), {os.getpid()}) / (time.monotonic() - began)
    finally:
        bench.close()
        results["ended"] = time.time()
    return results


def run_counting(args):
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    harness.CONFIG.update({"upmon": os.path.abspath(args.upmon), "work": args.work})
    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, throughput.stop_on_signal)
    builds = [prepare_build(args, args.without_label, args.without), prepare_build(args, args.with_label, args.with_)]
    for build in builds:
        print("%s: %s" % (build["label"], throughput.describe_program(build["program"])), flush=True)
    results = run_rounds(args, builds)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    return results


# --- the figures ---------------------------------------------------------------

def collect_rows(results):
    """(figure, unit, {label: [sample, ...]}) of the end-to-end rows, in
    order, a sample being one round's (value, others' load, stalls, loss);
    and the runs left out, (round, label, figure): those in which the
    daemon stopped before the end (it never read all it was fed, or its
    threads' CPU time went back to nothing), whose figures mean nothing."""
    rows, left_out = {}, []

    def add(number, key, what, unit, label, value, others, stalls, loss=0.0, whole=True):
        entry = rows.setdefault(key, (what, unit, {}))
        if whole:
            entry[2].setdefault(label, []).append((value, others, stalls, loss))
        else:
            left_out.append((number, label, what))

    for number, measured in enumerate(results["rounds"], 1):
        for label, got in measured.items():
            idle = got["idle"]
            if idle:
                what = "Silent receiver, link up and idle (%.0f s)" % idle["seconds"]
                others, stalls, whole = got["others"].get("idle"), idle.get("stalls"), idle["cpu"]["exe"] > 0
                add(number, "idle", what + ": share of a core", "share", label, idle["cpu"]["exe"] / idle["seconds"],
                    others, stalls, whole=whole)
                add(number, "idle wakes", what + ": wakes", "wakes", label, idle["wakes_per_s"]["exe"], others,
                    stalls, whole=whole)
            for mode in got["modes"]:
                for run in mode["runs"]:
                    busy = run["baud"] < 3000000
                    what = "%s, %s, %s B/s every %d ms" % (mode["form"], mode["upstream"],
                                                          format(run["baud"] // 10, ","), round(run["tick"] * 1000))
                    add(number, (mode["upstream"], run["baud"], run["tick"]), what, "share" if busy else "per_mb",
                        label, run["cores"] if busy else run["cpu_per_mb"]["exe"], run.get("others_cores"),
                        run.get("stalls"), run["loss"], whole=run["drain_lag"] is not None and run["cpu"]["exe"] > 0)
    return list(rows.values()), left_out


def collect_micro(results):
    """(benchmark, {label: [ns per byte of each repetition]}) of the
    benchmarks both builds ran, in the order they ran; and each build's
    others' load during them."""
    rows, others = {}, {}
    for measured in results["rounds"]:
        for label, got in measured.items():
            others.setdefault(label, []).append(got["others"].get("micro"))
            for run in (got.get("micro") or {}).get("runs", []):
                if run["per_byte"] is not None:
                    rows.setdefault(run["name"], {}).setdefault(label, []).append(run["per_byte"] * 1e9)
    labels = [b["commit"] for b in results["builds"]]
    return [(name, values) for name, values in rows.items() if all(values.get(l) for l in labels)], others


def mean(values):
    return sum(values) / len(values)


UNITS = {"share": " %", "wakes": "/s", "per_mb": " s/MB", "ns": " ns/B"}


def format_number(value, unit):
    if unit == "share":   # a share of a core, in per cent, a third decimal below a tenth of a percent
        return ("%.2f" if value >= 0.001 else "%.3f") % (100 * value)
    return {"wakes": "%.1f", "per_mb": "%.4f"}.get(unit, "%.3f") % value


def format_spread(values, unit, median=False):
    """The mean with its unit and the spread, e.g. "0.87 % (0.85–0.92)",
    and with `median` the median too (a few slow repetitions, the host's,
    pull the mean but not the median)."""
    text = "%s%s (%s–%s)" % (format_number(mean(values), unit), UNITS[unit], format_number(min(values), unit),
                             format_number(max(values), unit))
    return text + (", median %s" % format_number(throughput.pick_percentile(values, 50), unit)
                   if median else "")


def judge(without, with_):
    """Whether the mean with counting lies within the spread (min–max) of
    the rounds without it, and if not, on which side."""
    value = mean(with_)
    if min(without) <= value <= max(without):
        return "yes"
    return "no: above" if value > max(without) else "no: below"


def format_difference(without, with_, unit):
    difference = mean(with_) - mean(without)
    pattern = {"share": "%+.3f", "wakes": "%+.1f", "per_mb": "%+.4f"}.get(unit, "%+.3f")
    relative = "" if not mean(without) else " (%+.1f %%)" % (100 * difference / mean(without))
    return pattern % (difference * (100.0 if unit == "share" else 1.0)) + UNITS[unit] + relative


def format_others(values):
    values = [v for v in values if v is not None]
    return "n/a" if not values else "%.2f–%.2f cores" % (min(values), max(values))


def format_stalls(samples):
    stalls = [s for s in samples if s]
    if not stalls:
        return "n/a"
    return "%d (%s)" % (sum(s["over50"] for s in stalls), throughput.format_ms(max(s["max"] for s in stalls)))


def render_counting(results):
    labels = [b["commit"] for b in results["builds"]]
    if len(labels) != 2 or not results["rounds"]:
        return "\n"
    without, with_ = labels
    settings, rounds = results["settings"], len(results["rounds"])
    minutes = (results["ended"] - results["began"]) / 60
    out = ["Without counting: %s; with counting: %s. %d round%s, each measuring every row for one build and"
           " then the other; feeds of %.0f s, idle %.0f s; the run took %.0f minutes (from %s)." % (
               throughput.describe_program(results["builds"][0]), throughput.describe_program(results["builds"][1]),
               rounds, "" if rounds == 1 else "s", settings["duration"], settings["idle"], minutes,
               time.strftime("%Y-%m-%d %H:%M %Z", time.localtime(results["began"]))), ""]
    out += ["The daemon's cost, measured from outside: the mean of the rounds and their spread (min–max);"
            " \"within the spread\" when the mean with counting lies within the rounds' spread without it:", "",
            "| Measurement | Without (%s) | With (%s) | With − without | Within the spread |"
            " Others' load (min–max), without; with | Host stalls ≥ 50 ms (longest), without; with |" % (
                without, with_), "|---|--:|--:|--:|---|---|---|"]
    losses = []
    within = total = 0
    rows, left_out = collect_rows(results)
    for what, unit, samples in rows:
        if without not in samples or with_ not in samples:
            continue
        a, b = [[s[0] for s in samples[l]] for l in labels]
        verdict = judge(a, b)
        within, total = within + (verdict == "yes"), total + 1
        losses += [(what, l, s[3]) for l in labels for s in samples[l] if s[3]]
        out.append("| %s | %s | %s | %s | %s | %s; %s | %s; %s |" % (
            what, format_spread(a, unit), format_spread(b, unit), format_difference(a, b, unit), verdict,
            format_others([s[1] for s in samples[without]]), format_others([s[1] for s in samples[with_]]),
            format_stalls([s[2] for s in samples[without]]), format_stalls([s[2] for s in samples[with_]])))
    out += ["", "Loss: %s." % ("none in any run" if not losses else "; ".join(
        "%s, %s: %.2f %%" % (what, label, 100 * loss) for what, label, loss in losses))]
    if left_out:
        out += ["", "Left out, the daemon having stopped before the end of the run (it no longer read what it was"
                " fed): %s." % "; ".join("round %d, %s, %s" % item for item in left_out)]
    micro, others = collect_micro(results)
    if micro:
        out += ["", "bench_logic, CPU time per byte: the mean of every repetition (%d a round), their spread"
                " (min–max) and their median; the memcpy rows are the machine's, not the program's:"
                % settings["repetitions"], "",
                "| Benchmark | Without (%s) | With (%s) | With − without | Within the spread |" % (without, with_),
                "|---|--:|--:|--:|---|"]
        for name, values in micro:
            a, b = values[without], values[with_]
            verdict = judge(a, b)
            if not name.startswith("copy"):
                within, total = within + (verdict == "yes"), total + 1
            out.append("| %s | %s | %s | %s | %s |" % (name, format_spread(a, "ns", True), format_spread(b, "ns", True),
                                                      format_difference(a, b, "ns"), verdict))
        out += ["", "Others' load while they ran, without: %s; with: %s." % (
            format_others(others[without]), format_others(others[with_]))]
    out += ["", "Within the spread: %d of %d figures of the program." % (within, total)]
    return "\n".join(out) + "\n"


def main():
    args = parse_args()
    results = throughput.read_or_run(args, run_counting)
    throughput.write_tables(((render_counting(results), args.counting_markdown),))
    return 0


if __name__ == "__main__":
    sys.exit(main())
