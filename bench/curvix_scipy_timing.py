#!/usr/bin/python3
"""Times scipy's make_smoothing_spline on the data model of curvix_bench
(cos(4x) plus normal noise of deviation 0.05 at n equally spaced x in [0, 1],
weights 1/0.05^2) at a fixed lam, for the comparison with the native
smoothing spline.

Usage: /usr/bin/python3 curvix_scipy_timing.py [lam_1000 lam_10000]
(the lam counters that curvix_bench reports; defaults below)."""
import sys
import timeit

import numpy as np
from scipy.interpolate import make_smoothing_spline


def main():
    lams = [float(v) for v in sys.argv[1:3]] or [1e-5, 1e-5]
    rng = np.random.default_rng(12345)
    for n, lam in zip((1000, 10000), lams):
        x = np.linspace(0.0, 1.0, n)
        y = np.cos(4.0 * x) + rng.normal(0.0, 0.05, n)
        w = np.full(n, 1.0 / 0.05 ** 2)
        runs = 200 if n == 1000 else 20
        best = min(timeit.repeat(lambda: make_smoothing_spline(x, y, w=w, lam=lam), number=runs, repeat=5)) / runs
        print("make_smoothing_spline n=%d lam=%.3g: %.1f us" % (n, lam, best * 1e6))


if __name__ == "__main__":
    main()
