"""The Python binding against the built library (BRISEL_LIBRARY), run by CTest."""

import os
import pathlib
import sys
import tempfile
import unittest

SOURCE_DIR = pathlib.Path(os.environ["BRISEL_SOURCE_DIR"])
sys.path.insert(0, str(SOURCE_DIR / "bindings" / "python"))

import brisel  # noqa: E402

SAMPLE = SOURCE_DIR / "samples" / "sample.pdf"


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
            (missing, "cannot open " + missing),
            (not_pdf, "no PDF objects found \u2014 not a PDF: " + not_pdf),
        ):
            with self.assertRaises(brisel.BriselError) as caught:
                brisel.nup(path, self.out)
            self.assertEqual(str(caught.exception), message)
            self.assertFalse(os.path.exists(self.out))

    def test_arguments_refused_before_the_library_is_called(self):
        # The input is missing: a library call would raise BriselError.
        missing = os.path.join(self.dir.name, "missing.pdf")
        for kwargs in (
            {"paper": "a4", "border": 1},
            {"paper": "b5"},
            {"paper": 0},
            {"n": 2**32 + 4},
            {"border": -(2**40)},
        ):
            with self.subTest(**kwargs), self.assertRaises(ValueError):
                brisel.nup(missing, self.out, **kwargs)
        with self.assertRaises(ValueError):
            brisel.nup(missing + "\0x", self.out)
        with self.assertRaises(TypeError):
            brisel.nup(missing, self.out, n=4.0)

    def test_unloadable_library(self):
        with self.assertRaises(OSError):
            brisel.load(os.path.join(self.dir.name, "libbrisel.so"))
        brisel.load()  # back to BRISEL_LIBRARY for the other tests


class WithTheSample(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = pathlib.Path(self.dir.name) / "out.pdf"

    def tearDown(self):
        self.dir.cleanup()

    def test_writes_the_sheets(self):
        for kwargs, expected in (
            ({}, b"/Count 2 "),
            ({"n": 2, "order": 1}, b"/Count 3 "),
            ({"paper": "A4"}, b"/MediaBox [0 0 595.2800 841.8900]"),
            ({"border": 2}, b"0 0 0 RG 2 w\n"),
        ):
            with self.subTest(**kwargs):
                self.assertIsNone(brisel.nup(SAMPLE, self.out, **kwargs))
                pdf = self.out.read_bytes()
                self.assertTrue(pdf.startswith(b"%PDF-1.4\n"))
                self.assertIn(expected, pdf)

    def test_option_errors_come_from_the_library(self):
        for kwargs, message in (
            ({"n": 5}, "n must be 2, 4, 6, 9 or 16 (got 5)"),
            ({"order": 2}, "order must be 0 (left-to-right) or 1 (right-to-left) (got 2)"),
            ({"border": -1}, "border_width must be >= 0 (got -1)"),
        ):
            with self.subTest(**kwargs), self.assertRaises(brisel.BriselError) as caught:
                brisel.nup(SAMPLE, self.out, **kwargs)
            self.assertEqual(str(caught.exception), message)
            self.assertFalse(self.out.exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
