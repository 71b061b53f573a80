"""The Python binding against the built library (BRISEL_LIBRARY), run by CTest."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

SOURCE_DIR = pathlib.Path(os.environ["BRISEL_SOURCE_DIR"])
sys.path.insert(0, str(SOURCE_DIR / "bindings" / "python"))

import brisel  # noqa: E402

SAMPLE = SOURCE_DIR / "samples" / "sample.pdf"


def with_object_streams_expanded(pdf: bytes) -> bytes:
    """pdf with the decoded data of its object streams appended."""
    out = pdf
    for m in re.finditer(rb"/Type /ObjStm [^\n]*?/Length (\d+) >>\nstream\n", pdf):
        out += b"\n" + zlib.decompress(pdf[m.end():m.end() + int(m.group(1))])
    return out


class Failures(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "out.pdf")

    def tearDown(self):
        self.dir.cleanup()

    def test_library_message_is_carried(self):
        missing = os.path.join(self.dir.name, "missing.pdf")
        not_pdf = os.path.join(self.dir.name, "text.pdf")
        with open(not_pdf, "w") as f:
            f.write("no PDF here\n")
        for path, message in (
            (missing, "cannot open " + missing + ": No such file or directory"),
            (not_pdf, "no PDF objects found \u2014 not a PDF: " + not_pdf),
        ):
            with self.assertRaises(brisel.BriselError) as caught:
                brisel.nup(path, self.out)
            self.assertEqual(str(caught.exception), message)
            self.assertFalse(os.path.exists(self.out))

    def test_arguments_refused_before_the_library_is_called(self):
        # The input is missing: a library call would raise BriselError.
        missing = os.path.join(self.dir.name, "missing.pdf")
        for kwargs, error in (
            ({"orientation": "sideways"}, ValueError),
            ({"order": 1}, ValueError),
            ({"grid": (0, 2)}, ValueError),
            ({"grid": (17, 1)}, ValueError),
            ({"grid": (2, 2), "n": 6}, ValueError),
            ({"n": 2**32 + 4}, ValueError),
            ({"margin": -1}, ValueError),
            ({"border": float("inf")}, ValueError),
            ({"booklet": True, "orientation": "portrait"}, ValueError),
            ({"paper": 0}, TypeError),
            ({"border": True}, TypeError),
            ({"n": 4.0}, TypeError),
            ({"pages": "1\0"}, ValueError),
            ({"password": b"secret"}, TypeError),
            ({"signature": 6}, ValueError),
            ({"signature": 260}, ValueError),
            ({"signature": 8, "n": 2}, ValueError),
            ({"signature": 8, "grid": (2, 1)}, ValueError),
            ({"booklet": True, "orientation": "landscape"}, ValueError),
            ({"booklet": True, "order": "columns"}, ValueError),
            ({"booklet": True, "bottom_up": True}, ValueError),
            ({"duplex": "sideways"}, ValueError),
            ({"creep": 2}, ValueError),
            ({"booklet": True, "creep": -1}, ValueError),
            ({"scale": "huge"}, ValueError),
            ({"signature": 8.0}, TypeError),
        ):
            with self.subTest(**kwargs), self.assertRaises(error):
                brisel.nup(missing, self.out, **kwargs)
        with self.assertRaises(ValueError):
            brisel.nup(missing + "\0x", self.out)
        with self.assertRaises(TypeError):
            brisel.nup(missing, self.out, 4)  # settings are keywords only

    def test_unloadable_library(self):
        with self.assertRaises(OSError):
            brisel.load(os.path.join(self.dir.name, "libbrisel.so"))
        brisel.load()  # back to BRISEL_LIBRARY for the other tests


class LibraryChoice(unittest.TestCase):
    """The file load() takes: BRISEL_LIBRARY, else the library recorded when
    pip installed the module, else libbrisel.so.0 through the system's loader."""

    def setUp(self):
        self.built = os.environ["BRISEL_LIBRARY"]

    def tearDown(self):
        brisel._INSTALLED_LIBRARY = None
        os.environ["BRISEL_LIBRARY"] = self.built
        brisel.load()

    def test_order(self):
        # A file that is there but is no library shows when it is taken.
        brisel._INSTALLED_LIBRARY = str(SAMPLE)
        self.assertEqual(brisel.load()._name, self.built)
        del os.environ["BRISEL_LIBRARY"]
        with self.assertRaises(OSError):
            brisel.load()
        brisel._INSTALLED_LIBRARY = self.built
        self.assertEqual(brisel.load()._name, self.built)
        # A recorded library that is gone: the system's loader, which may
        # not know one either.
        brisel._INSTALLED_LIBRARY = "/nonexistent/libbrisel.so.0"
        try:
            self.assertEqual(brisel.load()._name, "libbrisel.so.0")
        except OSError:
            pass

    def test_paths_of_every_kind(self):
        for path in (self.built, pathlib.Path(self.built), os.fsencode(self.built)):
            with self.subTest(type=type(path).__name__):
                self.assertEqual(brisel.load(path)._name, self.built)


class WithTheSample(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = pathlib.Path(self.dir.name) / "out.pdf"

    def tearDown(self):
        self.dir.cleanup()

    def test_writes_the_sheets(self):
        for kwargs, expected in (
            ({}, b"/Count 2 "),
            ({"n": 2}, b"/MediaBox [0 0 792 612]"),
            ({"n": 2, "orientation": "portrait", "rtl": True}, b"/MediaBox [0 0 612 792]"),
            ({"grid": (3, 1), "order": "columns", "bottom_up": True}, b"/Count 2 "),
            ({"paper": "A4"}, b"/MediaBox [0 0 595.2800 841.8900]"),
            ({"paper": "210x297mm", "margin": "1cm", "gutter": 12}, b"/Type /Pages"),
            ({"border": 2}, b"0 0 0 RG 2 w\n"),
            ({"border": 0.5}, b"0 0 0 RG 0.5000 w\n"),
            ({"border": "0.5mm"}, b"0 0 0 RG 1.4173 w\n"),
            ({"pages": "z-1", "n": 6}, b"/Count 1 "),
            ({"booklet": True}, b"/Count 4 "),
            ({"uncompressed": True}, b"(brisel sample, page 1 of 6) Tj"),
            ({"signature": 4}, b"/Count 4 "),
            ({"booklet": True, "creep": "1mm", "uncompressed": True}, b" re W n "),
            ({"duplex": "long", "n": 2, "uncompressed": True}, b"q -0.6471 0 0 -0.6471 "),
            ({"duplex": "short"}, b"/Count 2 "),
            ({"marks": True, "paper": "A3", "uncompressed": True}, b"0 0 0 RG 0.25 w\n"),
            ({"rotate_to_fit": True, "n": 2, "orientation": "portrait", "uncompressed": True},
             b"q 0 0.6471 -0.6471 0 "),
            ({"scale": "actual", "paper": "1400x1800", "uncompressed": True}, b"q 1 0 0 1 "),
            ({"pages": "1,{},_,2", "uncompressed": True}, b"/F3 "),
        ):
            with self.subTest(**kwargs):
                self.assertIsNone(brisel.nup(SAMPLE, self.out, **kwargs))
                pdf = self.out.read_bytes()
                self.assertTrue(pdf.startswith(b"%PDF-1.5\n"))
                self.assertIn(expected, pdf)

    def test_paths_of_every_kind(self):
        for in_path, out_path in (
            (str(SAMPLE), str(self.out)),
            (SAMPLE, self.out),
            (os.fsencode(SAMPLE), os.fsencode(self.out)),
        ):
            with self.subTest(type=type(in_path).__name__):
                brisel.nup(in_path, out_path)
                self.assertTrue(self.out.read_bytes().startswith(b"%PDF-1.5\n"))

    def test_setting_errors_come_from_the_library(self):
        for kwargs, message in (
            ({"n": 5}, "pages_per_sheet must be 2, 3, 4, 6, 8, 9, 12 or 16, or 0 for the "
                       "default 4 (got 5)"),
            ({"paper": "A9"}, "paper must be A6 to A0, B5, B4, B3, Letter, Legal, Tabloid, "
                              "Ledger, Executive (also spelt a4paper) or WIDTHxHEIGHT with an "
                              "optional unit pt, mm, cm or in, such as 210x297mm (got 'A9')"),
            ({"margin": "1 furlong"}, "margin must be a length of 0 or more: a number with an "
                                      "optional unit pt, mm, cm or in, such as 18, 0.5in or "
                                      "12.7mm (got '1 furlong')"),
            ({"pages": "9"}, "pages: page 9 does not exist (the document has 6 pages)"),
        ):
            with self.subTest(**kwargs), self.assertRaises(brisel.BriselError) as caught:
                brisel.nup(SAMPLE, self.out, **kwargs)
            self.assertEqual(str(caught.exception), message)
            self.assertFalse(self.out.exists())

    @unittest.skipUnless(shutil.which("qpdf"), "qpdf is not installed")
    def test_annotations_links_and_outlines_kept_unless_left_out(self):
        # Two pages; the first has a link to the second and a stamp printed
        # but not shown on screen; the outline leads to the second.
        source = pathlib.Path(self.dir.name) / "linked.pdf"
        source.write_bytes(
            b"%PDF-1.7\n"
            b"1 0 obj << /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >> endobj\n"
            b"2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 "
            b"/MediaBox [0 0 200 200] >> endobj\n"
            b"3 0 obj << /Type /Page /Parent 2 0 R /Annots [5 0 R 8 0 R] >> endobj\n"
            b"4 0 obj << /Type /Page /Parent 2 0 R >> endobj\n"
            b"5 0 obj << /Type /Annot /Subtype /Link /Rect [10 10 50 30] "
            b"/Dest [4 0 R /Fit] >> endobj\n"
            b"6 0 obj << /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >> endobj\n"
            b"7 0 obj << /Title (Second) /Parent 6 0 R /Dest [4 0 R /Fit] >> endobj\n"
            b"8 0 obj << /Type /Annot /Subtype /Stamp /Rect [0 0 20 20] /F 36 "
            b"/AP << /N 9 0 R >> >> endobj\n"
            b"9 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 8 >>\n"
            b"stream\n0 0 m S\nendstream endobj\n"
            b"trailer << /Root 1 0 R >>\n%%EOF\n")
        for kwargs, present, absent in (
            ({}, (b"/Subtype /Link", b"/Title (Second)"), (b"/A0 Do",)),
            ({"print_view": True}, (b"/A0 Do",), ()),
            ({"print_view": True, "annotations": False}, (), (b"/A0 Do",)),
            ({"links": False}, (b"/Title (Second)",), (b"/Subtype /Link",)),
            ({"outlines": False}, (b"/Subtype /Link",), (b"/Outlines",)),
        ):
            with self.subTest(**kwargs):
                brisel.nup(source, self.out, n=2, uncompressed=True, **kwargs)
                pdf = with_object_streams_expanded(self.out.read_bytes())
                for text in present:
                    self.assertIn(text, pdf)
                for text in absent:
                    self.assertNotIn(text, pdf)

    def test_encrypted_input_opens_with_its_password(self):
        locked = pathlib.Path(self.dir.name) / "locked.pdf"
        subprocess.run(["qpdf", "--encrypt", "secret", "owner", "256", "--", str(SAMPLE),
                        str(locked)], check=True)
        with self.assertRaises(brisel.BriselError) as caught:
            brisel.nup(locked, self.out)
        self.assertEqual(str(caught.exception),
                         f"encrypted PDF: a password is needed to open {locked}")
        for password in ("secret", "owner"):
            with self.subTest(password=password):
                brisel.nup(locked, self.out, password=password)
                self.assertNotIn(b"/Encrypt", self.out.read_bytes())

    def test_calls_from_several_threads(self):
        import threading

        errors = []

        def work(i):
            out = pathlib.Path(self.dir.name) / f"out{i}.pdf"
            try:
                if i % 2:
                    brisel.nup(SAMPLE, out, n=2)
                else:
                    brisel.nup(SAMPLE, out, pages="99")
            except brisel.BriselError as e:
                if str(e) != "pages: page 99 does not exist (the document has 6 pages)":
                    errors.append(str(e))
            else:
                if i % 2 == 0:
                    errors.append("a bad selection passed")

        threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
