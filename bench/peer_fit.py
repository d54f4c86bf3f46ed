"""Peer: statsmodels' PHReg on a file written by gen_data.

python3 peer_fit.py FILE METHOD REPS  prints one line of key=value pairs.
METHOD 0 is Breslow, 1 Efron. Default fit settings (Newton-Raphson).
"""
import sys
import time

import numpy as np
from statsmodels.duration.hazard_regression import PHReg


def main():
    path, method, reps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with open(path, "rb") as f:
        n, p, k = np.fromfile(f, dtype=np.int32, count=3)
        t = np.fromfile(f, dtype=np.float64, count=n)
        status = np.fromfile(f, dtype=np.int32, count=n)
        marks = np.fromfile(f, dtype=np.int32, count=n)
        x = np.fromfile(f, dtype=np.float64, count=n * p).reshape((p, n)).T.copy()
    strata = np.concatenate(([0], np.cumsum(marks[:-1]))) if k > 1 else None
    ties = "breslow" if method == 0 else "efron"
    best = None
    for _ in range(reps):
        t0 = time.perf_counter()
        model = PHReg(t, x, status=status, strata=strata, ties=ties)
        res = model.fit()
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    print("n=%d p=%d method=%d peer_s=%.6f peer_llf=%.10g" % (n, p, method, best, res.llf))


if __name__ == "__main__":
    main()
