#!/usr/bin/env python3
"""Reference values of the spectral-locus radius table and the chroma curve, in double precision.

Usage: python3 tools/locus_reference.py CMF_CSV

Recomputes, independently of the library and in float64, the locus polygon from the
CIE 1931 2° colour-matching functions (CSV rows "nm,xbar,ybar,zbar", 360-830 nm at 1 nm),
the 720-entry radius table, its mean, and a few points of the normalising chroma curve.
The unit tests hold the printed values; rerun this script to check them.
"""

import sys

import numpy as np

XYZ2DEF = np.array([[0.205306174899, 0.712507383474, 0.467030773380],
                    [1.853667530752, -1.279659252039, -0.442858592322],
                    [-0.365451028589, 1.011998221820, -0.610424538127]])


def xyz_to_ef(xyz):
    d, e, f = XYZ2DEF @ xyz
    b = np.sqrt(d * d + e * e + f * f)
    e, f = e / b, f / b
    rad = np.hypot(e, f)
    if rad > 0.96:
        e, f = e * 0.96 / rad, f * 0.96 / rad
    return np.array([e, f])


def polygon(cmf):
    pts, prev = [], None
    for row in cmf:
        p = xyz_to_ef(row[1:])
        if prev is None or np.linalg.norm(p - prev) >= 0.001:
            pts.append(p)
        prev = p
    longest = max(np.linalg.norm(pts[i + 1] - pts[i]) for i in range(len(pts) - 1))
    for l in range(10000):
        o = l / 10000
        p = xyz_to_ef((1 - o) * cmf[-1][1:] + o * cmf[0][1:])
        if np.linalg.norm(p - pts[-1]) > longest / 2:
            pts.append(p)
    pts.append(pts[0])
    return pts


def radii(pts):
    out = []
    for i in range(720):
        th = i * 2 * np.pi / 720
        c, s = np.cos(th), np.sin(th)
        for (e0, f0), (e1, f1) in zip(pts, pts[1:]):
            de, df = e1 - e0, f1 - f0
            l = c * df - s * de
            if abs(l) < 1.1754944e-38:
                continue
            t = (e0 * s - f0 * c) / l
            r = (e0 * df - f0 * de) / l
            if 0 <= t <= 1 and r >= 0:
                out.append(r)
                break
        else:
            sys.exit(f"hue {i} meets no segment")
    return np.array(out)


def forward(R, r, T, K=0.1):
    n = (1 - R * T) / (R - K) ** 2
    h = T - 2 * K * n
    o = 1 - n * R * R - h * R
    return r * T if r <= K else (n * r * r + h * r + o if r < R else 1.0)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    cmf = np.loadtxt(sys.argv[1], delimiter=",")
    pts = polygon(cmf)
    R = radii(pts)
    mean = R[1:].sum() / 720
    print("polygon points", len(pts))
    print("mean", f"{mean:.9f}")
    for i in (0, 1, 90, 180, 270, 360, 450, 540, 630, 719):
        print("R", i, f"{R[i]:.9f}")
    print("min", f"{R.min():.9f}", "max", f"{R.max():.9f}")
    T = 1 / mean
    for R_, r in ((0.9, 0.5), (0.9, 0.85), (0.65, 0.3), (0.65, 0.6)):
        print("forward", R_, r, f"{forward(R_, r, T):.9f}")


if __name__ == "__main__":
    main()
