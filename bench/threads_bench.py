#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Threads on the program's n-up: the default and --uncompressed with -j 1
and -j N, the creation function (brisel_create, through nup_example) and
`mutool clean` when installed, each a process of its own whose output is on
disk when its clock stops (brisel syncs its output itself; mutool's is
synced here, inside the span). The commands take turns within each round;
the figures are medians over the rounds, wall time and the process's CPU
time (user + system).

    bench/threads_bench.py [-r ROUNDS] [-j N] [-b BUILD] [-o OTHER] FILE.pdf ...

BUILD is the build folder (default build/), whose brisel and nup_example are
run; OTHER another build (for instance one from before threads), whose
default, --uncompressed and brisel_create run in the same rounds. The generated text documents of nup_bench suit it:
build/bench/nup_bench -s 1000 -k DIR writes DIR/gen-1000-classic.pdf.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import tempfile
import time


def timed(command, sync):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if sync:
        fd = os.open(sync, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    p = argparse.ArgumentParser()
    p.add_argument("-r", type=int, default=11, help="rounds (default 11)")
    p.add_argument("-j", type=int, default=8, help="threads of the threaded runs (default 8)")
    p.add_argument("-b", default="build", help="the build folder (default build)")
    p.add_argument("-o", help="another build folder, run in the same rounds")
    p.add_argument("files", nargs="+")
    a = p.parse_args()
    brisel = os.path.join(a.b, "brisel")
    create = os.path.join(a.b, "nup_example")
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out.pdf")
        print(f"median of {a.r} rounds after one warm-up; nproc {os.cpu_count()}")
        print("| input | command | wall s | cpu s | / default -j 1 | / mutool clean |")
        print("|---|---|--:|--:|--:|--:|")
        for f in a.files:
            commands = {
                "default -j 1": ([brisel, "-q", "-j", "1", f, out], None),
                f"default -j {a.j}": ([brisel, "-q", "-j", str(a.j), f, out], None),
                "--uncompressed -j 1": ([brisel, "-q", "--uncompressed", "-j", "1", f, out], None),
                f"--uncompressed -j {a.j}":
                    ([brisel, "-q", "--uncompressed", "-j", str(a.j), f, out], None),
                "brisel_create": ([create, f, out], None),
            }
            if a.o:
                other = os.path.join(a.o, "brisel")
                commands["other default"] = ([other, "-q", f, out], None)
                commands["other --uncompressed"] = ([other, "-q", "--uncompressed", f, out], None)
                commands["other brisel_create"] = ([os.path.join(a.o, "nup_example"), f, out],
                                                   None)
            if shutil.which("mutool"):
                commands["mutool clean"] = (["mutool", "clean", f, out], out)
            times = {k: [] for k in commands}
            for command, sync in commands.values():
                timed(command, sync)
            for _ in range(a.r):
                for k, (command, sync) in commands.items():
                    times[k].append(timed(command, sync))
            medians = {k: (statistics.median(t[0] for t in v), statistics.median(t[1] for t in v))
                       for k, v in times.items()}
            base = medians["default -j 1"][0]
            mutool = medians.get("mutool clean", (0, 0))[0]
            for k, (wall, cpu) in medians.items():
                vs_mutool = f"{wall / mutool:.2f}" if mutool else "-"
                print(f"| {os.path.basename(f)} | {k} | {wall:.4f} | {cpu:.4f} | "
                      f"{wall / base:.2f} | {vs_mutool} |", flush=True)
        print(f"load average after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
