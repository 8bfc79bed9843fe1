#!/usr/bin/python3
"""Independent reference values for the averaging tests, computed with numpy in double precision.

Run from the repository root (Debian python3-numpy):  /usr/bin/python3 tests/core/compute/averaging_reference.py
and paste the printed arrays into tests/core/compute/averaging_reference.h.
"""
import math

import numpy as np

EXTENT = math.sqrt(-math.log(0.01))


def gaussian_plane(w, h):
    return np.array([[((x * 3 + y * 5) % 7) / 7.0 + 0.1 * y for x in range(w)] for y in range(h)])


def bilateral_plane(w, h):
    return np.array([[((x * x + 3 * y) % 9) / 8.0 for x in range(w)] for y in range(h)])


def kernel(radius):
    sigma = radius + 0.5
    r = math.ceil(np.float32(sigma) * np.float32(EXTENT))
    i = np.arange(-r, r + 1)
    return r, np.exp(-(i * i) / (sigma * sigma))


def blur_1d(line, radius):
    r, g = kernel(radius)
    n = len(line)
    out = np.empty(n)
    for x in range(n):
        lo, hi = max(-r, -x), min(r, n - 1 - x)
        wts = g[lo + r:hi + r + 1]
        out[x] = (wts * line[x + lo:x + hi + 1]).sum() / wts.sum()
    return out


def blur(plane, radius):
    rows = np.array([blur_1d(row, radius) for row in plane])
    return np.array([blur_1d(col, radius) for col in rows.T]).T


def reduce(plane, f):
    h, w = plane.shape
    return np.array([[plane[i * f:min(i * f + f, h), j * f:min(j * f + f, w)].mean()
                      for j in range(-(-w // f))] for i in range(-(-h // f))])


def tap(i, f, size):
    p = (i + 0.5) / f - 0.5
    lo = math.floor(p)
    return (min(1, size - 1) if lo < 0 else lo), min(lo + 1, size - 1), lo + 1 - p, p - lo


def expand(small, f, w, h):
    out = np.empty((h, w))
    for y in range(h):
        r0, r1, wr0, wr1 = tap(y, f, small.shape[0])
        for x in range(w):
            c0, c1, wc0, wc1 = tap(x, f, small.shape[1])
            a = small[r0, c0] * wc0 + small[r0, c1] * wc1
            b = small[r1, c0] * wc0 + small[r1, c1] * wc1
            out[y, x] = a * wr0 + b * wr1
    return out


def bilateral(plane, radius, rng):
    r, g = kernel(radius)
    n_steps = math.ceil(np.float32(math.sqrt(2) * math.exp(-0.5) * EXTENT / 0.01))
    table = np.array([math.exp(-(i * EXTENT / n_steps) ** 2) for i in range(n_steps)] + [0.0])
    scale = np.float32(np.float32(n_steps) / np.float32(EXTENT) * np.float32(1.0 / rng))
    h, w = plane.shape
    out = np.empty((h, w))
    for y in range(h):
        for x in range(w):
            c = plane[y, x]
            s = t = 0.0
            for dy in range(max(-r, -y), min(r, h - 1 - y) + 1):
                for dx in range(max(-r, -x), min(r, w - 1 - x) + 1):
                    v = plane[y + dy, x + dx]
                    idx = int(np.float32(abs(np.float32(v) - np.float32(c))) * scale)
                    wt = g[dy + r] * g[dx + r] * table[min(idx, n_steps)]
                    s += wt
                    t += wt * v
            out[y, x] = t / s
    return out


def lattice(i, k, step, size):
    j = i + k * step
    if j < 0:
        return i % step
    if j > size - 1:
        return i + (size - 1 - i) // step * step
    return j


def pyramid(plane, max_radius, base, n):
    i = np.arange(-n, n + 1)
    kern = np.exp(-(i[:, None] ** 2 + i[None, :] ** 2) / 2.0)
    kern /= kern.sum()
    h, w = plane.shape
    result = np.zeros((h, w))
    wsum = np.zeros((h, w))
    current = plane.copy()
    m, step = n, 1
    while m <= max_radius:
        mean = np.empty((h, w))
        for y in range(h):
            rows = [lattice(y, k, step, h) for k in range(-n, n + 1)]
            for x in range(w):
                cols = [lattice(x, k, step, w) for k in range(-n, n + 1)]
                win = current[np.ix_(rows, cols)]
                mu = (kern * win).sum()
                a = (kern * np.abs(win - mu)).sum()
                b = 1.0 / (8.0 * a + 1.0)
                result[y, x] += (0.5 * a + mu) * b
                mean[y, x] = mu
                wsum[y, x] += b
        current = mean
        step *= base
        m *= base
    return plane - (plane + result) / (wsum + 1.0)


def show(name, a):
    print(f"// {name}: {a.shape[1]} x {a.shape[0]}")
    print(f"const float {name}[] = {{")
    for row in a:
        print("    " + ", ".join(f"{v:.7g}f" for v in row) + ",")
    print("};")


show("k_blur_r1_7x5", blur(gaussian_plane(7, 5), 1.0))
p = gaussian_plane(13, 9)
show("k_average_r10_13x9", expand(blur(reduce(p, 2), 5.0), 2, 13, 9))
show("k_bilateral_r1_9x7", bilateral(bilateral_plane(9, 7), 1.0, 0.5))
show("k_pyramid_a2_9x7", pyramid(bilateral_plane(9, 7), 2, 2, 1))
