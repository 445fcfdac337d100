#!/usr/bin/python3
"""The real training, ours against the numpy and PyTorch peers, process by process.

Runs `engine_bench --benchmark_filter=TrainReal/T`, gtm_numpy.py and gtm_torch.py in turn
(the order rotating from round to round), for every thread count and round, each only
when the 1-minute load is below the limit (it waits, then says so). Prints every figure
of every run with the load when it started, then per thread count the medians and the
ratio ours / best peer. Checks that every run of ours gave the same files and log (one
hash) and that each peer reached our log-likelihood to 10 significant digits.

Run it under the machine's benchmark lock, e.g.
    flock /work/bench.lock Trelvo/bench/peers/compare.py --bench build/Trelvo/engine_bench
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
FIGURES = ["read", "init", "first", "pass1", "pass1_3", "pass21_30", "write", "whole"]
PROGRAMS = ["ours", "numpy", "torch"]


def load1():
    return float(open("/proc/loadavg").read().split()[0])


def wait_for_quiet(limit, max_wait):
    t0 = time.time()
    while True:
        now = load1()
        if now < limit:
            return
        if time.time() - t0 > max_wait:
            print("  (load %.2f still at or above %.1f after %d s: running anyway)" % (now, limit, max_wait), flush=True)
            return
        time.sleep(10)


def numpy_blas():
    """What threadpoolctl reports as numpy's BLAS, in a fresh interpreter."""
    code = ("import json, numpy, threadpoolctl; "
            "print(json.dumps([i for i in threadpoolctl.threadpool_info() if i.get('user_api') == 'blas']))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    if out.returncode != 0:
        return None, out.stderr.strip()
    info = json.loads(out.stdout)
    return (info[0] if info else None), out.stdout.strip()


def parse(line, tag):
    """key=value fields of the first line that starts with tag."""
    for l in line.splitlines():
        if l.startswith(tag + " "):
            return dict(f.split("=", 1) for f in l.split()[1:])
    return None


def run(program, threads, args, outdir):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS=str(threads))
    if program == "ours":
        env["KESTO_SHARED_DATA"] = args.data
        cmd = [args.bench, "--benchmark_filter=^BM_TrainReal/%d/" % threads]
        tag = "TRAINREAL"
    else:
        script = os.path.join(HERE, "gtm_%s.py" % program)
        cmd = [sys.executable, script, args.svm, os.path.join(outdir, program), str(threads)]
        tag = "PEER"
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, cwd=HERE)
    fields = parse(out.stdout, tag)
    if out.returncode != 0 or fields is None:
        sys.exit("%s (%d threads) failed:\n%s\n%s" % (program, threads, out.stdout[-2000:], out.stderr[-2000:]))
    return fields


def digits(a, b):
    """Significant digits to which a agrees with b."""
    if a == b:
        return 17.0
    return -__import__("math").log10(abs(a - b) / abs(b))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench", default=os.path.join(REPO, "build", "Trelvo", "engine_bench"))
    ap.add_argument("--data", default=os.environ.get("KESTO_SHARED_DATA", os.path.join(REPO, "..", "shared", "data")))
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--threads", default="8,1")
    ap.add_argument("--load-limit", type=float, default=4.0)
    ap.add_argument("--max-wait", type=int, default=900)
    args = ap.parse_args()
    args.bench = os.path.abspath(args.bench)
    args.svm = os.path.abspath(os.path.join(args.data, "svm", "real_19932.morgan2c_512.svm"))
    if not os.path.exists(args.svm):
        sys.exit("no data file: %s" % args.svm)
    if not os.access(args.bench, os.X_OK):
        sys.exit("no engine_bench at %s (build it, or say --bench)" % args.bench)
    blas, text = numpy_blas()
    if blas is None or blas.get("internal_api") != "openblas":
        sys.exit("numpy does not run on OpenBLAS (threadpoolctl: %s): every ratio would be meaningless. "
                 "Install libopenblas0-pthread (install.sh)." % text)
    print("numpy BLAS: %s %s (%s)" % (blas.get("internal_api"), blas.get("version"), blas.get("filepath")))
    threads = [int(t) for t in args.threads.split(",")]

    # Our log-likelihood in full, from the same training by the model's own calls.
    wait_for_quiet(args.load_limit, args.max_wait)
    env = dict(os.environ, KESTO_SHARED_DATA=args.data, OMP_NUM_THREADS="8")
    out = subprocess.run([args.bench, "--benchmark_filter=^BM_TrainRealCheck/8/"], env=env, capture_output=True,
                         text=True)
    check = parse(out.stdout, "TRAINREALCHECK")
    if check is None:
        sys.exit("TrainRealCheck failed:\n" + out.stdout[-2000:] + out.stderr[-2000:])
    our_ll = float(check["ll"])
    print("ours: first log-likelihood %s, after %d passes %s" % (check["first"], 30, check["ll"]), flush=True)

    results = {t: {p: [] for p in PROGRAMS} for t in threads}
    with tempfile.TemporaryDirectory(prefix="gtm_peers_") as outdir:
        for r in range(args.rounds):
            for t in threads:
                order = PROGRAMS[r % 3:] + PROGRAMS[:r % 3]
                for p in order:
                    wait_for_quiet(args.load_limit, args.max_wait)
                    f = run(p, t, args, outdir)
                    results[t][p].append(f)
                    print("round %d, %d thread(s), %-5s load %s: %s%s" % (
                        r + 1, t, p, f["load"], " ".join("%s %s" % (k, f[k]) for k in FIGURES),
                        " hash %s" % f["hash"] if "hash" in f else ""), flush=True)

    ok = True
    hashes = {f["hash"] for t in threads for f in results[t]["ours"]}
    llmaps = {f["llmap"] for t in threads for f in results[t]["ours"]}
    print("\nours: model file, R.svm and log identical over all runs and thread counts: %s (%s)" % (
        "yes" if len(hashes) == 1 else "NO", ", ".join(sorted(hashes))))
    ok &= len(hashes) == 1
    same_log = llmaps == {"%.5f" % our_ll}
    print("ours: the log's last LLmap %s is the checked log-likelihood to 5 decimals: %s" % (
        ", ".join(sorted(llmaps)), "yes" if same_log else "NO"))
    ok &= same_log
    for p in ("numpy", "torch"):
        for t in threads:
            for f in results[t][p]:
                g = digits(float(f["ll"]), our_ll)
                if g < 10:
                    ok = False
                    print("%s, %d thread(s): log-likelihood %s agrees with ours (%.17g) to %.1f digits only" % (
                        p, t, f["ll"], our_ll, g))
        print("%s: log-likelihood %s against ours %.17g: %.1f significant digits" % (
            p, results[threads[0]][p][0]["ll"], our_ll, digits(float(results[threads[0]][p][0]["ll"]), our_ll)))

    for t in threads:
        print("\n%d thread(s), medians of %d runs (seconds); loads at the start of the runs:" % (t, args.rounds))
        for p in PROGRAMS:
            print("  %-5s %s" % (p, " ".join(f["load"] for f in results[t][p])))
        print("  %-10s %9s %9s %9s %12s" % ("figure", "ours", "numpy", "torch", "ours/best"))
        for k in FIGURES:
            med = {p: statistics.median(float(f[k]) for f in results[t][p]) for p in PROGRAMS}
            best = min(med["numpy"], med["torch"])
            print("  %-10s %9.3f %9.3f %9.3f %12.2f" % (k, med["ours"], med["numpy"], med["torch"], med["ours"] / best))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
