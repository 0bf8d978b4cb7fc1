#!/usr/bin/env python3
"""Runs the benchmark that bench/run prepares: our backup and restore against zip, 7-Zip, pigz
and unzip on the corpus, side by side, alternating, N runs, medians with their spread (min-max);
our backup against zip -6 on the second corpus the same way; the sizes by kind of file on both, and
what each deflate level makes of them; then the Windows build of the same job under Wine, and the
stop latency. Every timed run starts from the same state: pending writes flushed (sync), and no
process of the benchmark's own left running (Wine's server and services stopped before a native
run). Prints the tables and writes bench/RESULTS.md."""
import argparse
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time
import zipfile


def sh(cmd, cwd=None, env=None):
    """Runs cmd under GNU time; returns (seconds, peak KiB, stdout)."""
    t0 = time.monotonic()
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    secs = time.monotonic() - t0
    if p.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd), p.stderr[-2000:]))
    peak = int(p.stderr.strip().splitlines()[-1])
    return secs, peak, p.stdout


def fresh(path, fill_from=None):
    """An empty folder, or one holding a copy of every file of `fill_from` (the set in place)."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    if fill_from:
        for f in os.listdir(fill_from):
            src = os.path.join(fill_from, f)
            if os.path.isfile(src):
                shutil.copyfile(src, os.path.join(path, f))


WINESERVERS = []  # (wineserver, prefix) of the Windows builds timed
# The section of RESULTS.md that holds figures measured apart from bench/run: it is kept as it is.
KEPT_HEADING = "## Measured apart from bench/run"
# The section of the run's own figures, which every run writes anew.
RUN_HEADING = "## The last run of `bench/run`"


def settle():
    """The same state before every timed run: Wine's server (and with it the services it started)
    ended for every prefix of ours, and every pending write on its way to the disk."""
    for server, prefix in WINESERVERS:
        env = dict(os.environ, WINEPREFIX=prefix)
        subprocess.run([server, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([server, "-w"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["sync"], check=True)


def spread(values, fmt="%.2f"):
    """min-max of the runs, beside their median."""
    return (fmt + "-" + fmt) % (min(values), max(values))


def in_process(text):
    """The seconds crush_bench measured around the job itself."""
    return float(text.split("seconds=")[1].split()[0])


# The kinds of file in the corpora, by extension.
KINDS = {"DAT": "records", "NDX": "index pages", "IDX": "index pages", "TRE": "index pages", "HYP": "blobs"}
KIND_ORDER = ["records", "index pages", "blobs", "incompressible"]
BASELINE_32 = "Windows 32-bit, compressor without SSE2"


def kind_of(name):
    return KINDS.get(name.rsplit(".", 1)[-1].upper() if "." in name else "", "incompressible")


def sizes_by_kind(archive):
    """The bytes of the entries' data in a ZIP archive, and their plain bytes, by kind."""
    packed, plain = {}, {}
    with zipfile.ZipFile(archive) as z:
        for i in z.infolist():
            k = kind_of(i.filename)
            packed[k] = packed.get(k, 0) + i.compress_size
            plain[k] = plain.get(k, 0) + i.file_size
    return packed, plain


def run_backups(backups, corpus, files, runs, arc):
    """Each backup of the list in turn, alternating the order run by run. Returns the times, peak
    memory, archive sizes, the status events of our runs, and the sizes by kind of each archive."""
    times = {n: [] for n, _ in backups}
    peaks = {n: [] for n, _ in backups}
    events = {}  # of our runs: the status callbacks
    sizes, kinds = {}, {}
    for run in range(runs):
        order = backups if run % 2 == 0 else list(reversed(backups))
        for name, make in order:
            out = arc("b_%d.zip" % backups.index((name, make)))
            if os.path.exists(out):
                os.remove(out)
            settle()
            if make is None:
                gz = arc("pigz.tar.gz")
                cmd = ["sh", "-c", "tar cf - %s | pigz -6 > %s" % (" ".join(files), gz)]
                secs, peak, _ = sh(cmd, cwd=corpus)
                sizes[name] = os.path.getsize(gz)
            else:
                secs, peak, text = sh(make(out), cwd=corpus)
                sizes[name] = os.path.getsize(out)
                kinds[name] = sizes_by_kind(out)
                if "events=" in text:
                    events["backup"] = int(text.split("events=")[1].split()[0])
            times[name].append(secs)
            peaks[name].append(peak)
            print("  run %d %-28s %6.2f s %8d KiB" % (run + 1, name, secs, peak), flush=True)
    return times, peaks, sizes, events, kinds


def kind_lines(title, kinds, ours, zip6):
    """A table of the sizes by kind: ours against zip -6."""
    packed, plain = kinds[ours]
    zpacked, _ = kinds[zip6]
    lines = ["| %s | plain bytes | zip -6 | ours | ours vs zip -6 |" % title, "|---|---:|---:|---:|---:|"]
    for k in KIND_ORDER + ["all"]:
        if k == "all":
            p, z, n = sum(packed.values()), sum(zpacked.values()), sum(plain.values())
        elif plain.get(k):
            p, z, n = packed[k], zpacked[k], plain[k]
        else:
            continue
        lines.append("| %s | %d | %d | %d | %+.2f%% |" % (k, n, z, p, (p / z - 1) * 100))
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--second", help="the second corpus: our backup against zip -6 alone")
    ap.add_argument("--levels", help="deflate_levels, to show what each level makes of both corpora")
    ap.add_argument("--work", required=True)
    ap.add_argument("--native", required=True, help="crush_bench, native")
    ap.add_argument("--win", action="append", default=[], metavar="LABEL:EXE:LOADER:PREFIX",
                    help="a Windows build of crush_bench and how to run it under Wine (repeatable)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--big", help="a large file for the memory and stop figures")
    ap.add_argument("--results", required=True)
    a = ap.parse_args()

    corpus = os.path.abspath(a.corpus)
    work = os.path.abspath(a.work)
    for w in a.win:
        _, _, loader, prefix = w.split(":", 3)
        server = os.path.join(os.path.dirname(loader),
                              "wineserver64" if os.path.basename(loader) == "wine64" else "wineserver")
        WINESERVERS.append((server, prefix))
    os.makedirs(work, exist_ok=True)
    files = sorted(f for f in os.listdir(corpus) if os.path.isfile(os.path.join(corpus, f)))
    total = sum(os.path.getsize(os.path.join(corpus, f)) for f in files)
    seven = shutil.which("7z") or shutil.which("7zz")
    mb = total / 1e6

    def arc(name):
        return os.path.join(work, name)

    # Backups: each makes its own archive from the corpus folder.
    backups = [
        ("ours (crush, all cores)", lambda out: [a.native, "backup", out, corpus]),
        ("ours without the read-back check", lambda out: [a.native, "backup-unchecked", out, corpus]),
        ("zip -6", lambda out: ["zip", "-q", "-6", out] + files),
        ("zip -1", lambda out: ["zip", "-q", "-1", out] + files),
        ("7z a -tzip -mx5", lambda out: [seven, "a", "-tzip", "-mx5", "-bd", "-bso0", out] + files),
        ("7z a -tzip -mx1", lambda out: [seven, "a", "-tzip", "-mx1", "-bd", "-bso0", out] + files),
        ("pigz -6 (stream, all cores)", None),
    ]
    times, peaks, sizes, events, kinds = run_backups(backups, corpus, files, a.runs, arc)
    our_zip = arc("b_0.zip")
    # The same corpus without restart points, for their size cost.
    plain_zip = arc("b_plain.zip")
    if os.path.exists(plain_zip):
        os.remove(plain_zip)
    sh([a.native, "plain", "backup-unchecked", plain_zip, corpus], cwd=corpus)
    sizes["plain"] = os.path.getsize(plain_zip)
    os.remove(plain_zip)

    # The second corpus: our backup, with and without its check, against zip -6.
    second = None
    if a.second:
        corpus2 = os.path.abspath(a.second)
        files2 = sorted(f for f in os.listdir(corpus2) if os.path.isfile(os.path.join(corpus2, f)))
        total2 = sum(os.path.getsize(os.path.join(corpus2, f)) for f in files2)
        backups2 = [
            ("ours (crush, all cores)", lambda out: [a.native, "backup", out, corpus2]),
            ("ours without the read-back check", lambda out: [a.native, "backup-unchecked", out, corpus2]),
            ("zip -6", lambda out: ["zip", "-q", "-6", out] + files2),
        ]
        print("second corpus:", flush=True)
        second = (files2, total2, backups2) + run_backups(backups2, corpus2, files2, a.runs, lambda n: arc("second_" + n))
        for n in range(len(backups2)):
            if os.path.exists(arc("second_b_%d.zip" % n)):
                os.remove(arc("second_b_%d.zip" % n))

    # What each level of the deflater makes of both corpora, one thread, against zip -6 by kind.
    level_runs = []
    if a.levels:
        for label, folder, zkinds in (("first", corpus, kinds["zip -6"]),) + (
                (("second", os.path.abspath(a.second), second[7]["zip -6"]),) if second else ()):
            out = subprocess.run([a.levels, folder, "4", "5", "6", "7"], stdout=subprocess.PIPE, text=True, check=True).stdout
            by = {}
            for line in out.splitlines():
                f = dict(x.split("=", 1) for x in line.split())
                lv = int(f["level"])
                by.setdefault(lv, {"cpu": 0.0, "bytes": 0, "kinds": {}})
                if f["ext"] == "*":
                    by[lv]["cpu"], by[lv]["bytes"] = float(f["cpu_s"]), int(f["bytes"])
                else:
                    k = kind_of("x." + f["ext"])
                    by[lv]["kinds"][k] = by[lv]["kinds"].get(k, 0) + int(f["packed"])
            level_runs.append((label, by, zkinds[0]))
            print("levels on the %s corpus done" % label, flush=True)

    # Restores of our archive, into an empty folder and over the set in place (every file there
    # already, replaced: the path that keeps the old files until all new ones are checked).
    tools = [
        ("ours (crush)", lambda d: [a.native, "restore", our_zip, d]),
        ("unzip", lambda d: ["unzip", "-qq", "-o", our_zip, "-d", d]),
        ("7z x", lambda d: [seven, "x", "-y", "-bd", "-bso0", "-o" + d, our_zip]),
    ]
    places = (("into an empty folder", None), ("over the set in place", corpus))
    restores = [(name + ", " + place, make, fill) for place, fill in places for name, make in tools]
    rtimes = {n: [] for n, _, _ in restores}
    rpeaks = {n: [] for n, _, _ in restores}
    for run in range(a.runs):
        order = restores if run % 2 == 0 else list(reversed(restores))
        for name, make, fill in order:
            d = arc("restore")
            fresh(d, fill)
            settle()
            secs, peak, text = sh(make(d))
            if "events=" in text:
                events["restore"] = int(text.split("events=")[1].split()[0])
            rtimes[name].append(secs)
            rpeaks[name].append(peak)
            print("  run %d %-45s %6.2f s %8d KiB" % (run + 1, name, secs, peak), flush=True)
    shutil.rmtree(arc("restore"), ignore_errors=True)

    # The Windows builds under Wine beside the native one: backup with and without its check, and
    # the restore, alternating build by build. Times are the job's own (crush_bench's seconds=),
    # so Wine's start-up is left out.
    wins = [w.split(":", 3) for w in a.win]
    jobs = ("backup", "backup-unchecked", "restore")
    # (label, exe, loader, prefix, the jobs' first argument): the shipped 32-bit build also with
    # the compressor built without SSE2 that it carries beside the SSE2 one (backups only).
    builds = [("native", None, None, None, None)]
    for label, exe, loader, prefix in wins:
        builds.append((label, exe, loader, prefix, None))
        if label == "Windows 32-bit":
            builds.append((BASELINE_32, exe, loader, prefix, "baseline"))
    wtimes = {(b[0], j): [] for b in builds for j in jobs}
    if wins:
        def dos(path):
            return "Z:" + path.replace("/", "\\")
        for run in range(a.runs):
            for label, exe, loader, prefix, first in (builds if run % 2 == 0 else list(reversed(builds))):
                out, d = arc("w_%s.zip" % label.replace(" ", "_").replace(",", "")), arc("w_restore")
                for job in jobs:
                    if first and job == "restore":
                        continue
                    if job == "restore":
                        fresh(d)
                    elif os.path.exists(out):
                        os.remove(out)
                    target = d if job == "restore" else corpus
                    if exe is None:
                        cmd, env = [a.native, job, out, target], None
                        settle()
                    else:
                        cmd = [loader, exe] + ([first] if first else []) + [job, dos(out), dos(target)]
                        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINELOADER=loader)
                        subprocess.run(["sync"], check=True)
                    _, _, text = sh(cmd, env=env)
                    secs = in_process(text)
                    wtimes[(label, job)].append(secs)
                    print("  run %d %-28s %6.2f s" % (run + 1, label + " " + job, secs), flush=True)
        shutil.rmtree(arc("w_restore"), ignore_errors=True)
        settle()

    # Memory with one large file, and the time a stop takes, for backup and restore.
    big = {}
    stops = {"backup": [], "restore": []}
    if a.big:
        bigdir = os.path.dirname(os.path.abspath(a.big))
        bz = arc("big.zip")
        if os.path.exists(bz):
            os.remove(bz)
        secs, peak, _ = sh([a.native, "backup", bz, bigdir])
        big["backup"] = (os.path.getsize(a.big), secs, peak)
        os.remove(bz)
        secs, peak, _ = sh([a.native, "backup-unchecked", bz, bigdir])
        big["backup without the read-back check"] = (os.path.getsize(a.big), secs, peak)
        # Its restore, timed in process (the job alone) after a sync, into an empty folder.
        d = arc("bigrestore")
        big_restore = []
        for run in range(a.runs):
            fresh(d)
            settle()
            secs, peak, text = sh([a.native, "restore", bz, d])
            big_restore.append(in_process(text))
            print("  run %d restore big, in process %13.2f s" % (run + 1, big_restore[-1]), flush=True)
        big["restore"] = (os.path.getsize(a.big), secs, peak)
        # The same file without restart points (the library's switch), and both restored side by
        # side, alternating.
        bz0 = arc("big_plain.zip")
        if os.path.exists(bz0):
            os.remove(bz0)
        sh([a.native, "plain", "backup-unchecked", bz0, bigdir])
        big_sizes = {"with": os.path.getsize(bz), "without": os.path.getsize(bz0)}
        pair = {"with": [], "without": []}
        pd = arc("bigpair")
        for run in range(a.runs):
            order = [("with", bz), ("without", bz0)]
            for which, zf in (order if run % 2 == 0 else list(reversed(order))):
                fresh(pd)
                settle()
                _, _, text = sh([a.native, "restore", zf, pd])
                pair[which].append(in_process(text))
                print("  run %d restore big %-21s %6.2f s" % (run + 1, which + " restart points", secs), flush=True)
        shutil.rmtree(pd, ignore_errors=True)
        os.remove(bz0)
        for run in range(a.runs):
            for what, src in (("backup", bigdir), ("restore", d)):
                target = arc("stop.zip") if what == "backup" else bz
                settle()
                _, _, out = sh([a.native, "stop", what, target, src, "300"])
                ms = float(out.split("stop_ms=")[1].split()[0])
                stops[what].append(ms)
                print("  run %d stop during %-8s %6.1f ms" % (run + 1, what, ms), flush=True)
        shutil.rmtree(d, ignore_errors=True)

    # The table.
    zt = statistics.median(times["zip -6"])
    zs = sizes["zip -6"]
    cpu = "?"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    lines = []
    lines.append("Machine: %s, %d cores (nproc), %s; %s" % (cpu, os.cpu_count(), platform.platform(),
                                                          datetime.datetime.now().strftime("%Y-%m-%d %H:%M")))
    lines.append("Corpus: %d files, %.1f MB; %d runs each, alternating, each after a sync with no process of "
                 "the benchmark's own running; medians, the spread (min-max) beside them." % (len(files), mb, a.runs))
    lines.append("")
    lines.append("| Backup | seconds (min-max) | MB/s | x zip -6 | archive bytes | size vs zip -6 | peak RSS MiB |")
    lines.append("|---|---:|---:|---:|---:|---:|---:|")
    for name, _ in backups:
        t = statistics.median(times[name])
        lines.append("| %s | %.2f (%s) | %.1f | %.2f | %d | %+.2f%% | %.1f |" % (
            name, t, spread(times[name]), mb / t, zt / t, sizes[name], (sizes[name] / zs - 1) * 100,
            max(peaks[name]) / 1024))
    lines.append("")
    lines.append("| Restore (our archive), whole processes | seconds (min-max) | MB/s | x unzip | peak RSS MiB |")
    lines.append("|---|---:|---:|---:|---:|")
    for name, _, fill in restores:
        t = statistics.median(rtimes[name])
        ut = statistics.median(rtimes["unzip, " + places[fill is not None][0]])
        lines.append("| %s | %.2f (%s) | %.1f | %.2f | %.1f |" % (
            name, t, spread(rtimes[name]), mb / t, ut / t, max(rpeaks[name]) / 1024))
    lines.append("")
    lines.append("Restart points cost %+.3f%% of the archive on the corpus (%d bytes without them)." % (
        (sizes["ours (crush, all cores)"] / sizes["plain"] - 1) * 100, sizes["plain"]))
    if events:
        lines.append("")
        lines.append("Events our runs raised through the status slot: " + ", ".join(
            "%s %d (one per %.0f KiB)" % (what, n, total / 1024 / n) for what, n in sorted(events.items())) + ".")
    lines.append("")
    lines += kind_lines("First corpus, by kind (entries' data)", kinds, "ours (crush, all cores)", "zip -6")
    if second:
        files2, total2, backups2, times2, peaks2, sizes2, _, kinds2 = second
        mb2 = total2 / 1e6
        zt2 = statistics.median(times2["zip -6"])
        lines.append("")
        lines.append("Second corpus (make_corpus --kind binary): %d files, %.1f MB; %d runs each, alternating, medians." % (
            len(files2), mb2, a.runs))
        lines.append("")
        lines.append("| Backup, second corpus | MB/s | x zip -6 | archive bytes | size vs zip -6 | peak RSS MiB |")
        lines.append("|---|---:|---:|---:|---:|---:|")
        for name, _ in backups2:
            t = statistics.median(times2[name])
            lines.append("| %s | %.1f | %.2f | %d | %+.2f%% | %.1f |" % (
                name, mb2 / t, zt2 / t, sizes2[name], (sizes2[name] / sizes2["zip -6"] - 1) * 100,
                max(peaks2[name]) / 1024))
        lines.append("")
        lines += kind_lines("Second corpus, by kind (entries' data)", kinds2, "ours (crush, all cores)", "zip -6")
    for label, by, zkinds in level_runs:
        lines.append("")
        lines.append("Each level on the %s corpus, as the backup deflates (1 MiB blocks, one thread), against zip -6 by kind:" % label)
        lines.append("")
        present = [k for k in KIND_ORDER if zkinds.get(k)]
        lines.append("| level | " + " | ".join(present) + " | all | CPU s | MB/s |")
        lines.append("|---|" + "---:|" * (len(present) + 3))
        for lv in sorted(by):
            cells = ["%+.2f%%" % ((by[lv]["kinds"].get(k, 0) / zkinds[k] - 1) * 100) for k in present]
            allp = sum(by[lv]["kinds"].values())
            cells.append("%+.2f%%" % ((allp / sum(zkinds.values()) - 1) * 100))
            cells.append("%.2f" % by[lv]["cpu"])
            cells.append("%.1f" % (by[lv]["bytes"] / 1e6 / by[lv]["cpu"]))
            lines.append("| %d | %s |" % (lv, " | ".join(cells)))
    if wins:
        lines.append("")
        lines.append("| The same jobs, by build (in-process seconds, min-max) | backup | backup without the check | restore |")
        lines.append("|---|---:|---:|---:|")
        def cell(label, j):
            if not wtimes[(label, j)]:
                return "-"
            t = statistics.median(wtimes[(label, j)])
            return "%.2f s (%s; %.1f MB/s)" % (t, spread(wtimes[(label, j)]), mb / t)
        for b in builds:
            lines.append("| %s | %s |" % (b[0], " | ".join(cell(b[0], j) for j in jobs)))

        def ratio(this, that, js):  # this build's throughput over that one's, job by job
            return ", ".join("%s %.2f" % (j, statistics.median(wtimes[(that, j)]) / statistics.median(wtimes[(this, j)]))
                             for j in js)
        labels = [b[0] for b in builds]
        if "Windows 32-bit" in labels and "Windows 64-bit" in labels:
            lines.append("")
            lines.append("The shipped 32-bit build against the 64-bit one, throughput ratio: " +
                         ratio("Windows 32-bit", "Windows 64-bit", jobs) + ".")
        if BASELINE_32 in labels:
            lines.append("The 32-bit build's SSE2 compressor against its baseline one, throughput ratio: " +
                         ratio("Windows 32-bit", BASELINE_32, jobs[:2]) + ".")
    if big:
        lines.append("")
        for what in ("backup", "backup without the read-back check"):
            size, secs, peak = big[what]
            lines.append("One file of %.0f MB, %s: %.1f MB/s, peak RSS %.1f MiB." % (size / 1e6, what, size / 1e6 / secs,
                                                                                    peak / 1024))
        size, _, peak = big["restore"]
        tr = statistics.median(big_restore)
        lines.append("One file of %.0f MB, restore into an empty folder, in process after a sync: %.1f MB/s "
                     "(%.2f s, %s), peak RSS %.1f MiB." % (size / 1e6, size / 1e6 / tr, tr, spread(big_restore), peak / 1024))
        tw, to = statistics.median(pair["with"]), statistics.median(pair["without"])
        lines.append("One file of %.0f MB restored side by side, in process, medians: with restart points %.1f MB/s "
                     "(%.2f s, %s), without %.1f MB/s (%.2f s, %s), %.2f times as fast; they cost %+.3f%% of its "
                     "archive (%d bytes against %d)." % (
                         size / 1e6, size / 1e6 / tw, tw, spread(pair["with"]), size / 1e6 / to, to,
                         spread(pair["without"]), to / tw, (big_sizes["with"] / big_sizes["without"] - 1) * 100,
                         big_sizes["with"], big_sizes["without"]))
        for what in ("backup", "restore"):
            lines.append("Stop (control word 30) to EngineRun returning, %s of that file: median %.1f ms (%s)." % (
                what, statistics.median(stops[what]), spread(stops[what], "%.1f")))
    text = "\n".join(lines) + "\n"
    print()
    print(text)
    # Figures measured apart from this script stay as they are, before the run's own: bench/run
    # appends its further figures at the end, and they go with the run.
    kept = ""
    if os.path.exists(a.results):
        with open(a.results) as f:
            old = f.read()
        at = old.find(KEPT_HEADING)
        if at >= 0:
            end = old.find(RUN_HEADING, at)
            kept = old[at:end if end >= 0 else len(old)].rstrip("\n") + "\n\n"
    with open(a.results, "w") as f:
        f.write("# Benchmark results\n\n" + kept + RUN_HEADING + "\n\n" + text)


if __name__ == "__main__":
    main()
