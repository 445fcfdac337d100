#!/usr/bin/python3
"""The numpy peer's GTM in PyTorch (double precision, CPU): the same reading and scaling,
the same fresh start from the trainer's random starts, the same 30 EM passes and files.

Usage: gtm_torch.py DATA.svm OUTBASE THREADS   (threads through torch.set_num_threads)
"""
import sys

import numpy as np
import torch

import gtm_common as gc


def nipals(z, starts, npc=3, ceps=1e-16, iter_max=1000):
    zw = z.clone()
    n, d = zw.shape
    loadings = torch.zeros((d, npc), dtype=torch.float64)
    values = [0.0] * npc
    for c in range(npc):
        t = torch.from_numpy(starts.scores(n))
        s = t @ t
        p = 0
        while True:
            w = (zw.T @ t) / s
            w = w / torch.sqrt(w @ w)
            t_new = zw @ w
            s = t_new @ t_new
            diff = t - t_new
            dd = float(diff @ diff)
            t = t_new
            p += 1
            if dd ** 0.5 < ceps or p > iter_max:
                break
        q = zw.T @ t
        nz = w != 0
        lam = float((q[nz] / w[nz]).mean()) if bool(nz.any()) else 0.0
        if n > 1:
            lam = lam / (n - 1)
        zw -= torch.outer(zw @ w, w)
        loadings[:, c], values[c] = w, lam
    return loadings, torch.tensor(values, dtype=torch.float64)


def distances(z, z2, y):
    return z2[:, None] + (y * y).sum(dim=1)[None, :] - 2.0 * (z @ y.T)


def expectation(dist, beta):
    r = beta * dist * 0.5
    x = r.min(dim=1).values[:, None] - r
    r = torch.where(x < gc.VAL_MIN, torch.zeros_like(x), torch.exp(x))
    return r / r.sum(dim=1)[:, None]


def log_likelihood(dist, beta, k, d):
    dmin = dist.min(dim=1).values
    llm = 0.5 * d * np.log(beta / gc.TWO_PI) - np.log(k) - 0.5 * beta * dmin
    x = -0.5 * beta * (dist - dmin[:, None])
    s = torch.where(x > gc.VAL_MIN, torch.exp(x), torch.zeros_like(x)).sum(dim=1)
    llm = llm + torch.log(s)
    return float(llm.sum()) / dist.shape[0], llm


def main():
    path, base, threads = gc.args()
    torch.set_num_threads(threads)
    ph = gc.Phases("torch", threads)
    x = gc.read_svm(path)
    z_np, mean, sd = gc.standardize(x)
    del x
    z = torch.from_numpy(z_np)
    ph.mark("read")

    n, d = z.shape
    k, m = gc.K_NODES, gc.M_CENTRES
    sigma = 5.64 / np.sqrt(k)
    alpha = 1.0
    nodes = torch.from_numpy(gc.lattice(k))
    phi = torch.from_numpy(gc.basis(gc.lattice(k), gc.lattice(m), sigma))
    t, vl = nipals(z, gc.Starts())
    pc123 = t * torch.sqrt(vl)[None, :]
    cx = pc123[:, 1:2] * nodes[None, :, 1] + pc123[:, 0:1] * nodes[None, :, 0]
    u, s, vt = torch.linalg.svd(phi, full_matrices=False)
    s = torch.where(s < 1e-18 * s.max(), torch.zeros_like(s), s)
    inv = torch.where(s != 0, 1.0 / torch.where(s != 0, s, torch.ones_like(s)), torch.zeros_like(s))
    phi1 = (vt.T * inv[None, :]) @ u.T
    w = cx @ phi1.T
    var = float(((cx[:, 0] - cx[:, 1]) ** 2).sum()) * 0.25
    if var < float(vl[2]):
        var = float(vl[2])
    beta = 1.0 / var
    z2 = (z * z).sum(dim=1)
    dist = distances(z, z2, phi @ w.T)
    ph.mark("init")

    r = expectation(dist, beta)
    first_ll, _ = log_likelihood(dist, beta, k, d)
    ph.mark("first")

    eye = torch.eye(m, dtype=torch.float64)
    for _ in range(gc.PASSES):
        g = r.sum(dim=0)
        pgp = phi.T @ (phi * g[:, None]) + (alpha / beta) * eye
        rz = r.T @ z
        w = torch.linalg.solve(pgp, phi.T @ rz).T
        dist = distances(z, z2, phi @ w.T)
        beta = (n * d) / float((r * dist).sum())
        r = expectation(dist, beta)
        ll, llm = log_likelihood(dist, beta, k, d)
        ph.mark_pass()

    gc.write_results(base, llm.numpy(), r.numpy(), w.numpy(), beta, mean, sd, pc123.numpy())
    ph.mark("end")
    ph.report(first_ll, ll)


if __name__ == "__main__":
    sys.exit(main())
