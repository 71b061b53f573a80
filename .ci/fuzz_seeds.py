#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Seed corpora for the fuzz targets, written into OUT_DIR/<target>/.

Usage: fuzz_seeds.py TEST_PROGRAM CORPUS_DIR OUT_DIR

Documents come from the repository (sample, regression fixtures, and the
hostile-input cases that TEST_PROGRAM, the built brisel_tests, generates)
and from CORPUS_DIR when it is there (files below 300 KB); the decoder gets
the Flate streams found in them, the encoder their decoded bytes, the
scanners the first kilobytes of each document.
"""
import os
import re
import subprocess
import sys
import zlib

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
tests, corpus, out = sys.argv[1:4]
sources = [os.path.join(root, "samples", "sample.pdf")]
generated = os.path.join(out, "generated")
os.makedirs(generated, exist_ok=True)
subprocess.run([tests, "--gtest_also_run_disabled_tests",
                "--gtest_filter=HostileSeeds.DISABLED_WriteFuzzSeeds"],
               env=dict(os.environ, BRISEL_FUZZ_SEEDS=generated),
               stdout=subprocess.DEVNULL, check=True)
# Bombs and pages shown in thousands of cells take seconds a run.
for name in os.listdir(generated):
    if "Bomb" in name or "Listed" in name or "Chain" in name:
        os.remove(os.path.join(generated, name))
for d in [generated, os.path.join(root, "tests", "fixtures", "regress"), corpus]:
    if os.path.isdir(d):
        sources += [os.path.join(d, f) for f in sorted(os.listdir(d)) if f.endswith(".pdf")]

targets = ["fuzz_inflate", "fuzz_scan", "fuzz_load", "fuzz_pipeline", "fuzz_deflate", "fuzz_join"]
for t in targets:
    os.makedirs(os.path.join(out, t), exist_ok=True)


def put(target, name, data):
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)


streams = 0
for i, path in enumerate(sources):
    if os.path.getsize(path) > 300_000:
        continue
    data = open(path, "rb").read()
    base = "%03d-%s" % (i, os.path.basename(path))
    put("fuzz_load", base, data)
    put("fuzz_join", base, data)
    # Options: 4 up, left to right, first page's size, and 9 up in A4 with frames.
    put("fuzz_pipeline", base, b"\x01\x06\x00" + data)
    put("fuzz_pipeline", base + ".9up", b"\x03\x02\x01" + data)
    put("fuzz_scan", base, b"\x00\x00\xff\xff" + data[:4096])
    for m in re.finditer(rb"stream\r?\n", data):
        if streams >= 400:
            break
        chunk = data[m.end():m.end() + 65536]
        try:
            d = zlib.decompressobj()
            plain = d.decompress(chunk, 1 << 20)
        except zlib.error:
            continue
        used = len(chunk) - len(d.unused_data)
        cap = min(len(plain) // 4 + 1, 0xFFFF)
        put("fuzz_inflate", "%s-%d" % (base, m.start()),
            bytes([cap & 0xFF, cap >> 8]) + chunk[:used])
        # The encoder's first byte: 0 takes the rest as it is, 199 repeats
        # it 8 times.
        put("fuzz_deflate", "%s-%d" % (base, m.start()), b"\x00" + plain[:8000])
        if streams % 8 == 0:
            put("fuzz_deflate", "%s-%d.x8" % (base, m.start()), b"\xc7" + plain[:4000])
        streams += 1
