# The peers of the calendar benchmark: dateutil's rrule on the same series, Python's csv writer on
# the same cells. The input is one line of JSON on stdin; each time is measured here, without
# start-up and reading. The csv peer reads the export's own text back into its cells, then writes
# them once per "run" line, so that its runs can alternate with the export's in the same minutes.
import csv, datetime, io, json, sys, time
from dateutil import rrule

WD = [rrule.SU, rrule.MO, rrule.TU, rrule.WE, rrule.TH, rrule.FR, rrule.SA]
FREQ = {"daily": rrule.DAILY, "weekdays": rrule.DAILY, "weekly": rrule.WEEKLY, "monthly": rrule.MONTHLY, "yearly": rrule.YEARLY}
parse = lambda s: datetime.datetime.strptime(s, "%Y-%m-%d %H:%M")


def expand(patterns, frm, to):
    count = 0
    for p in patterns:
        r, start = p["r"], parse(p["start"])
        dur = datetime.timedelta(minutes=p["minutes"])
        kw = dict(dtstart=start, interval=r["interval"], wkst=rrule.MO)
        if r.get("until"):
            kw["until"] = parse(r["until"] + " 23:59")
        f = r["freq"]
        if f == "weekdays":
            kw.update(interval=1, byweekday=WD[1:6])
        elif f == "weekly" and r.get("days"):
            kw["byweekday"] = [WD[d] for d in r["days"]]
        elif f in ("monthly", "yearly"):
            if f == "yearly":
                kw["bymonth"] = start.month
            if r.get("nth"):
                kw["byweekday"] = WD[r["nth"]["weekday"]](r["nth"]["index"])
            else:
                kw["bymonthday"] = start.day
        skip = set(r.get("exceptions", []))
        for d in rrule.rrule(FREQ[f], **kw).between(frm - dur, to, inc=True):
            if d + dur > frm and d < to and d.strftime("%Y-%m-%d") not in skip:
                count += 1
    return count


def write_csv(rows, sep):
    out = io.StringIO()
    out.write("\ufeff")
    w = csv.writer(out, delimiter=sep, lineterminator="\r\n")
    w.writerows(rows)
    return out.getvalue()


def best(runs, fn):
    times, result = [], None
    for _ in range(runs):
        t0 = time.perf_counter()
        result = fn()
        times.append((time.perf_counter() - t0) * 1000)
    return min(times), result


data = json.loads(sys.stdin.readline())
if data["mode"] == "rrule":
    frm, to = parse(data["from"]), parse(data["to"])
    ms, n = best(data["runs"], lambda: expand(data["patterns"], frm, to))
    print(json.dumps({"ms": ms, "count": n}))
else:
    text, sep = data["csv"], data["sep"]
    rows = list(csv.reader(io.StringIO(text[1:], newline=""), delimiter=sep))
    print(json.dumps({"rows": len(rows)}), flush=True)
    for _ in sys.stdin:
        t0 = time.perf_counter()
        out = write_csv(rows, sep)
        ms = (time.perf_counter() - t0) * 1000
        print(json.dumps({"ms": ms, "same": out == text, "bytes": len(out.encode())}), flush=True)
