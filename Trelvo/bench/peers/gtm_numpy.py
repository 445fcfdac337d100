#!/usr/bin/python3
"""A minimal classical GTM in numpy, doing the trainer's work on one data file:
read and standardise the rows, the fresh start (NIPALS 3 x 1001 passes from the trainer's
random starts, pseudo-inverse weights, starting precision), the first E-step and
log-likelihood, then 30 EM passes; the responsibility file and the model's values written.

Usage: gtm_numpy.py DATA.svm OUTBASE THREADS   (BLAS threads through threadpoolctl)
"""
import numpy as np
from threadpoolctl import threadpool_info, threadpool_limits

import gtm_common as gc


def nipals(z, starts, npc=3, ceps=1e-16, iter_max=1000):
    """Loadings (D x npc) and eigenvalues of the leading components; z is not changed."""
    zw = z.copy()
    n, d = zw.shape
    loadings, values = np.zeros((d, npc)), np.zeros(npc)
    for c in range(npc):
        t = starts.scores(n)
        s = t @ t
        p = 0
        while True:
            w = (zw.T @ t) / s
            w = w / np.sqrt(w @ w)
            t_new = zw @ w
            s = t_new @ t_new
            diff = t - t_new
            dd = diff @ diff
            t = t_new
            p += 1
            if np.sqrt(dd) < ceps or p > iter_max:
                break
        q = zw.T @ t
        nz = w != 0
        lam = (q[nz] / w[nz]).mean() if nz.any() else 0.0
        if n > 1:
            lam = lam / (n - 1)
        zw -= np.outer(zw @ w, w)
        loadings[:, c], values[c] = w, lam
    return loadings, values


def distances(z, z2, y):
    """Squared distances of the rows (N x D) to the node images (K x D), N x K."""
    return z2[:, None] + (y * y).sum(axis=1)[None, :] - 2.0 * (z @ y.T)


def expectation(dist, beta):
    """Responsibilities, one row per data row (N x K), each row summing to 1."""
    r = beta * dist * 0.5
    x = r.min(axis=1)[:, None] - r
    r = np.where(x < gc.VAL_MIN, 0.0, np.exp(x))
    return r / r.sum(axis=1)[:, None]


def log_likelihood(dist, beta, k, d):
    dmin = dist.min(axis=1)
    llm = 0.5 * d * np.log(beta / gc.TWO_PI) - np.log(k) - 0.5 * beta * dmin
    x = -0.5 * beta * (dist - dmin[:, None])
    s = np.where(x > gc.VAL_MIN, np.exp(x), 0.0).sum(axis=1)
    llm = llm + np.log(s)
    return llm.sum() / dist.shape[0], llm


def main():
    path, base, threads = gc.args()
    blas = [i for i in threadpool_info() if i.get("user_api") == "blas"]
    if not blas or blas[0].get("internal_api") != "openblas":
        raise SystemExit("numpy's BLAS is not OpenBLAS (threadpoolctl: %s)" % blas)
    with threadpool_limits(limits=threads, user_api="blas"):
        ph = gc.Phases("numpy", threads)
        x = gc.read_svm(path)
        z, mean, sd = gc.standardize(x)
        del x
        ph.mark("read")

        n, d = z.shape
        k, m = gc.K_NODES, gc.M_CENTRES
        sigma = 5.64 / np.sqrt(k)
        alpha = 1.0
        nodes, centres = gc.lattice(k), gc.lattice(m)
        phi = gc.basis(nodes, centres, sigma)
        t, vl = nipals(z, gc.Starts())
        pc123 = t * np.sqrt(vl)[None, :]
        cx = pc123[:, 1:2] * nodes[None, :, 1] + pc123[:, 0:1] * nodes[None, :, 0]  # D x K
        u, s, vt = np.linalg.svd(phi, full_matrices=False)
        s = np.where(s < 1e-18 * s.max(), 0.0, s)
        inv = np.where(s != 0, 1.0 / np.where(s != 0, s, 1.0), 0.0)
        phi1 = (vt.T * inv[None, :]) @ u.T  # M x K
        w = cx @ phi1.T  # D x M
        var = ((cx[:, 0] - cx[:, 1]) ** 2).sum() * 0.25
        if var < vl[2]:
            var = vl[2]
        beta = 1.0 / var
        z2 = (z * z).sum(axis=1)
        dist = distances(z, z2, phi @ w.T)
        ph.mark("init")

        r = expectation(dist, beta)
        first_ll, _ = log_likelihood(dist, beta, k, d)
        ph.mark("first")

        for _ in range(gc.PASSES):
            g = r.sum(axis=0)
            pgp = phi.T @ (phi * g[:, None]) + (alpha / beta) * np.eye(m)
            rz = r.T @ z  # K x D
            w = np.linalg.solve(pgp, phi.T @ rz).T
            dist = distances(z, z2, phi @ w.T)
            beta = (n * d) / (r * dist).sum()
            r = expectation(dist, beta)
            ll, llm = log_likelihood(dist, beta, k, d)
            ph.mark_pass()

        gc.write_results(base, llm, r, w, beta, mean, sd, pc123)
        ph.mark("end")
        ph.report(first_ll, ll)


if __name__ == "__main__":
    main()
