"""What both peer GTMs share: the rows of an SVM file, the latent lattice, the random
starts of NIPALS, the result files and the timing line.

The algorithms are the classical training of the trainer: the same reading and
"Standardize" scaling, lattice, RBF basis, fresh start (NIPALS, pseudo-inverse weights,
starting precision) and EM passes.
"""
import os
import sys
import time

import numpy as np

K_NODES, M_CENTRES, PASSES = 1600, 100, 30
VAL_MIN = -103.2109  # the exponent floor of the E-step and the log-likelihood
TWO_PI = 6.28318530718  # as the log-likelihood writes it


def read_svm(path):
    """Rows of an SVM file: X (N x D, 0 where a row has no value), D the largest last index."""
    data = open(path, "rb").read()
    data = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n")
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()  # a break after the last line adds no line
    rows, cols, vals = [], [], []
    d_max = 0
    for n, line in enumerate(lines):
        toks = line.split()
        if not toks:
            raise ValueError("%s, line %d: no label" % (path, n + 1))
        last = 0
        for tok in toks[1:]:
            idx, val = tok.split(b":")[:2]
            last = int(idx)
            rows.append(n)
            cols.append(last)
            vals.append(float(val))
        if toks[1:] and last > d_max:
            d_max = last
    rows = np.asarray(rows, dtype=np.int64)
    cols = np.asarray(cols, dtype=np.int64)
    vals = np.asarray(vals, dtype=np.float64)
    keep = (cols >= 1) & (cols <= d_max)
    x = np.zeros((len(lines), d_max))
    x[rows[keep], cols[keep] - 1] = vals[keep]
    return x


def standardize(x):
    """Column means, sample deviations (divisor N - 1) and (X - mean) / sd, 0 where sd is 0."""
    n = x.shape[0]
    mean = x.sum(axis=0) / n
    sd = np.sqrt(((x - mean) ** 2).sum(axis=0) / (n - 1))
    safe = np.where(sd != 0, sd, 1.0)
    z = np.where(sd != 0, (x - mean) / safe, 0.0)
    return z, mean, sd


def lattice(n):
    """n points over [-1, 1]^2 along the golden-ratio sequence (rows x, y)."""
    if n == 1:
        return np.zeros((1, 2))
    i = np.arange(1, n + 1, dtype=np.float64)
    x = i / n
    t = (i * 3.23606797749979) * 0.5
    y = t - np.trunc(t)
    y_min = min(1.0, y.min())
    y_max = max(0.0, y.max())
    xs = (x - 1.0 / n) * 2.0 / (1.0 - 1.0 / n) - 1.0
    ys = (y - y_min) * 2.0 / (y_max - y_min) - 1.0
    return np.stack([xs, ys], axis=1)


def basis(nodes, centres, sigma):
    """Phi[k, m] = exp(-0.5 (dy^2 / sigma^2 + dx^2)): only y is divided by the width."""
    dx = centres[None, :, 0] - nodes[:, None, 0]
    dy = centres[None, :, 1] - nodes[:, None, 1]
    return np.exp(-0.5 * (dy * dy / (sigma * sigma) + dx * dx))


class Starts:
    """The generator of the trainer: MT19937 seeded with 0, a real = the 32-bit output x 2^-32."""

    def __init__(self):
        self.rs = np.random.RandomState(0)

    def scores(self, n):
        u = self.rs.randint(0, 2 ** 32, size=n, dtype=np.uint32).astype(np.float64) * 2.0 ** -32
        return 1.0 - u


def write_results(base, llm, r_rows, w, beta, mean, sd, pc123):
    """The responsibility file (label, pairs above 1e-5, node K always) and the model's values."""
    n, k = r_rows.shape
    out = []
    for i in range(n):
        row = r_rows[i]
        nz = np.nonzero(row[:-1] > 1e-5)[0]
        parts = ["%.8g" % llm[i]]
        parts += ["%d:%.8g" % (j + 1, row[j]) for j in nz]
        parts.append("%d:%s" % (k, "%.8g" % row[-1] if row[-1] > 1e-5 else "0"))
        out.append(" ".join(parts))
    with open(base + "R.svm", "w") as f:
        f.write("\r\n".join(out) + "\r\n")
    with open(base + ".txt", "w") as f:
        f.write("beta %.17g\n" % beta)
        for name, a in (("mean", mean), ("sd", sd)):
            f.write(name + " " + ",".join("%.5f" % v for v in a) + "\n")
        np.savetxt(f, pc123, fmt="%.5f", delimiter=",")
        np.savetxt(f, w, fmt="%.5f", delimiter=",")


class Phases:
    """Wall-clock marks of a training and the line that compare.py reads."""

    def __init__(self, name, threads):
        self.name, self.threads = name, threads
        self.load = open("/proc/loadavg").read().split()[0]
        self.t = {"start": time.perf_counter()}
        self.passes = []

    def mark(self, what):
        self.t[what] = time.perf_counter()

    def mark_pass(self):
        self.passes.append(time.perf_counter())

    def report(self, first_ll, ll):
        t, p = self.t, self.passes
        figures = {
            "read": t["read"] - t["start"],
            "init": t["init"] - t["read"],
            "first": t["first"] - t["init"],
            "pass1": p[0] - t["first"],
            "pass1_3": (p[2] - t["first"]) / 3,
            "pass21_30": (p[29] - p[19]) / 10,
            "write": t["end"] - p[29],
            "whole": t["end"] - t["start"],
        }
        line = "PEER name=%s threads=%d load=%s" % (self.name, self.threads, self.load)
        line += "".join(" %s=%.4f" % kv for kv in sorted(figures.items()))
        line += " first_ll=%.17g ll=%.17g" % (first_ll, ll)
        print(line, flush=True)


def args():
    """data file, output base, threads from the command line."""
    if len(sys.argv) != 4:
        sys.exit("usage: %s DATA.svm OUTBASE THREADS" % os.path.basename(sys.argv[0]))
    return sys.argv[1], sys.argv[2], int(sys.argv[3])
