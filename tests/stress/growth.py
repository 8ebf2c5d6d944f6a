"""Whether a long run's resources grow with the work it does.

A run samples its processes now and then; each sample is the number of operations done so far and
a value per metric (KiB of PSS, open descriptors, threads, handles...). Growth is judged after a
warm-up, when caches and pools have reached their size: the least-squares slope of each metric
against the operations, per 1,000 operations, must stay within the metric's bound. The slope is
what a leak shows as (each operation leaves something behind); a cache that fills up and stays
full flattens out and passes.
"""

import json
import statistics


class Bound:
    """At most `per_thousand` units of growth per 1,000 operations after the warm-up; None
    shows the metric's growth without judging it."""

    def __init__(self, per_thousand, unit):
        self.per_thousand = per_thousand
        self.unit = unit


def slope_per_thousand(points):
    """Least-squares slope of (ops, value) points, per 1,000 operations; 0 for fewer than two
    distinct operation counts."""
    xs = [x for x, _ in points]
    if len(set(xs)) < 2:
        return 0.0
    mean_x = statistics.fmean(xs)
    mean_y = statistics.fmean(y for _, y in points)
    sxx = sum((x - mean_x) ** 2 for x in xs)
    sxy = sum((x - mean_x) * (y - mean_y) for x, y in points)
    return 1000.0 * sxy / sxx


def judge(samples, bounds, warmup_ops):
    """Rows of (metric, first value after the warm-up, last value, slope, bound, passed) for every
    metric with a bound, from `samples` [(ops, {metric: value})] taken at or after `warmup_ops`.
    A metric without samples after the warm-up fails: a run that measured nothing proves
    nothing."""
    kept = [(ops, values) for ops, values in samples if ops >= warmup_ops]
    rows = []
    for metric, bound in bounds.items():
        points = [(ops, values[metric]) for ops, values in kept if metric in values]
        if len({ops for ops, _ in points}) < 2:
            rows.append((metric, None, None, None, bound, False))
            continue
        slope = slope_per_thousand(points)
        rows.append((metric, points[0][1], points[-1][1], slope, bound,
                     bound.per_thousand is None or slope <= bound.per_thousand))
    return rows


def report(rows, out):
    """Writes the rows as a table; returns whether every row passed."""
    out.write(f"{'metric':<28} {'after warm-up':>14} {'at the end':>12} "
              f"{'slope /1000 ops':>16} {'bound':>10}\n")
    for metric, first, last, slope, bound, passed in rows:
        if slope is None:
            out.write(f"{metric:<28} {'no samples after the warm-up':>54}  FAIL\n")
            continue
        if bound.per_thousand is None:
            out.write(f"{metric:<28} {first:>14.0f} {last:>12.0f} {slope:>16.2f} "
                      f"{'-':>10} {bound.unit}  shown\n")
            continue
        out.write(f"{metric:<28} {first:>14.0f} {last:>12.0f} {slope:>16.2f} "
                  f"{bound.per_thousand:>10g} {bound.unit}  {'ok' if passed else 'FAIL'}\n")
    return all(row[-1] for row in rows)


def as_json(rows, samples, warmup_ops):
    """The verdict and the samples, for a figure to be kept or compared."""
    return json.dumps({
        "warmup_ops": warmup_ops,
        "metrics": [{"metric": metric, "after_warmup": first, "at_end": last,
                     "slope_per_1000_ops": slope, "bound_per_1000_ops": bound.per_thousand,
                     "unit": bound.unit, "passed": passed}
                    for metric, first, last, slope, bound, passed in rows],
        "samples": [{"ops": ops, **values} for ops, values in samples],
    }, indent=1)
