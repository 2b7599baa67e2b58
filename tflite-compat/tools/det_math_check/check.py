#!/usr/bin/env python3
"""Exhaustive accuracy check of det_logisticf and det_tanhf (tflite_compat/det_math.h) over all
2^32 floats. Compiles det_math_exhaustive.cpp, runs it, and settles every input it reports at 120
significant digits (Python's decimal module): the correctly rounded float is the float nearest to
the exact value. Prints, per function, how many inputs give another float and the worst error in
ulp. Outside CI; rerun after any change to det_math.h:

    python3 tflite-compat/tools/det_math_check/check.py [threads]
"""
import decimal
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
INCLUDE = os.path.join(HERE, "..", "..", "include")

D = decimal.Decimal
CTX = decimal.Context(prec=120)


def f32(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def neighbour(bits, up):
    """The next float above (up) or below a finite float given by its bits."""
    x = f32(bits)
    if x == 0.0:
        return 0x00000001 if up else 0x80000001
    if (x > 0) == up:
        return bits + 1
    return bits - 1


def exact(fn, x):
    x = D(x)  # exact: every float is a finite decimal
    with decimal.localcontext(CTX):
        if fn == "logistic":
            return D(1) / (D(1) + (-x).exp())
        e = (2 * x).exp()
        return (e - 1) / (e + 1)


def settle(fn, xbits, rbits):
    """Error of the result in ulp, and whether it is the correctly rounded float."""
    x, r = f32(xbits), f32(rbits)
    e = exact(fn, x)
    with decimal.localcontext(CTX):
        dr = D(r)
        toward = neighbour(rbits, e > dr)
        ulp = abs(D(f32(toward)) - dr)
        err = abs(e - dr) / ulp
        other = D(f32(neighbour(rbits, e < dr)))
        # r is correct when no neighbour is nearer to the exact value.
        correct = abs(e - dr) <= abs(e - D(f32(toward))) and abs(e - dr) <= abs(e - other)
    return err, correct


def ulps(err):
    """An error in ulp, as 0.5 + excess when above one half."""
    if err > D("0.5"):
        return f"0.5 + {float(err - D('0.5')):.2e} ulp"
    return f"{float(err):.6f} ulp"


def main():
    threads = sys.argv[1] if len(sys.argv) > 1 else "4"
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "det_math_exhaustive")
        subprocess.run(["g++", "-std=c++17", "-O2", "-ffp-contract=off", "-pthread", "-I", INCLUDE,
                        os.path.join(HERE, "det_math_exhaustive.cpp"), "-o", exe], check=True)
        out = subprocess.run([exe, threads], check=True, capture_output=True, text=True).stdout
    stats = {"logistic": [0, 0, D(0)], "tanh": [0, 0, D(0)]}  # looked at, not correctly rounded, worst
    for line in out.splitlines():
        fn, xb, rb = line.split()
        err, correct = settle(fn, int(xb, 16), int(rb, 16))
        s = stats[fn]
        s[0] += 1
        if not correct:
            s[1] += 1
            print(f"{fn}: x = {f32(int(xb, 16))!r} ({xb}): {ulps(err)}")
        s[2] = max(s[2], err)
    for fn, (looked, wrong, worst) in stats.items():
        print(f"det_{fn}f: {looked} inputs settled at 120 digits, {wrong} not correctly rounded"
              + (f", worst {ulps(worst)}" if looked else ""))


if __name__ == "__main__":
    main()
