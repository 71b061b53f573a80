# SPDX-License-Identifier: Apache-2.0
"""The installed Python package, run by python_package_test.sh in a fresh
virtual environment where no other libbrisel is on the loader's path."""

import ctypes.util
import dataclasses
import errno
import io
import os
import pathlib
import pickle
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

import brisel

SOURCE_DIR = pathlib.Path(os.environ["BRISEL_SOURCE_DIR"])
SAMPLE = SOURCE_DIR / "samples" / "sample.pdf"
OWN_LIBRARY = os.path.join(os.path.dirname(brisel.__file__), "libbrisel.so.0")


def with_object_streams_expanded(pdf: bytes) -> bytes:
    """pdf with the decoded data of its object streams appended."""
    out = pdf
    for m in re.finditer(rb"/Type /ObjStm [^\n]*?/Length (\d+) >>\nstream\n", pdf):
        out += b"\n" + zlib.decompress(pdf[m.end():m.end() + int(m.group(1))])
    return out


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = pathlib.Path(self.dir.name)
        self.out = self.tmp / "out.pdf"
        self.paper = os.environ.pop("PAPERSIZE", None)

    def tearDown(self):
        self.dir.cleanup()
        os.environ.pop("PAPERSIZE", None)
        if self.paper is not None:
            os.environ["PAPERSIZE"] = self.paper


class Package(unittest.TestCase):
    def test_installed_with_its_own_library(self):
        self.assertIn("site-packages", brisel.__file__)
        self.assertEqual(brisel.__version__, os.environ["BRISEL_TEST_VERSION"])
        self.assertEqual(brisel._library()._name, OWN_LIBRARY)
        if hasattr(brisel._library(), "brisel_version"):
            self.assertEqual(brisel._library().brisel_version().decode(), brisel.__version__)
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(brisel.__file__), "py.typed")))
        for name in brisel.__all__:
            self.assertTrue(getattr(brisel, name).__doc__, name)

    def test_library_choice(self):
        # BRISEL_LIBRARY first, then the package's own.
        try:
            os.environ["BRISEL_LIBRARY"] = os.path.join(tempfile.gettempdir(), "none",
                                                        "libbrisel.so.0")
            with self.assertRaises(OSError):
                brisel.load()
            os.environ["BRISEL_LIBRARY"] = OWN_LIBRARY
            self.assertEqual(brisel.load()._name, OWN_LIBRARY)
            for path in (OWN_LIBRARY, pathlib.Path(OWN_LIBRARY)):
                self.assertEqual(brisel.load(path)._name, OWN_LIBRARY)
        finally:
            os.environ.pop("BRISEL_LIBRARY", None)
            brisel.load()

    @unittest.skipIf(ctypes.util.find_library("brisel"), "the system has a libbrisel")
    def test_without_its_own_library_the_system_has_none(self):
        # In a process of its own: the loader takes a library it has loaded
        # already for its name.
        run = subprocess.run(
            [sys.executable, "-c", "import brisel; brisel._OWN_LIBRARY = '/none'; brisel.load()"],
            capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("OSError: libbrisel.so.0: cannot open shared object file", run.stderr)


class InputsAndOutputs(TempDir):
    def test_every_kind_of_input_and_output(self):
        data = SAMPLE.read_bytes()
        for source in (str(SAMPLE), SAMPLE, data, bytearray(data), memoryview(data),
                       io.BytesIO(data)):
            kind = type(source).__name__
            with self.subTest(input=kind, output="bytes"):
                if isinstance(source, io.BytesIO):
                    source.seek(0)
                pdf = brisel.nup(source, paper="first")
                self.assertIsInstance(pdf, bytes)
                self.assertTrue(pdf.startswith(b"%PDF-1.5\n"))
                self.assertIn(b"/Count 2 ", pdf)
            for output in (self.out, str(self.out), io.BytesIO()):
                with self.subTest(input=kind, output=type(output).__name__):
                    self.out.unlink(missing_ok=True)
                    if isinstance(source, io.BytesIO):
                        source.seek(0)
                    report = brisel.nup(source, output, paper="first")
                    self.assertEqual(report, brisel.Report(pages=6, sides=2, sheets=2, grid=(2, 2),
                                                           sheet_size=(612.0, 792.0)))
                    written = (output.getvalue() if isinstance(output, io.BytesIO)
                               else self.out.read_bytes())
                    self.assertEqual(written, pdf)

    def test_the_report_carries_the_warnings(self):
        # An object stream whose filter brisel lacks is left out, and said so.
        pdf = (b"%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
               b"2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >> endobj\n"
               b"3 0 obj << /Type /Page /Parent 2 0 R >> endobj\n"
               b"5 0 obj << /Type /ObjStm /N 1 /First 4 /Filter /NoSuchDecode /Length 8 >>\n"
               b"stream\n6 0 null\nendstream endobj\n"
               b"trailer << /Root 1 0 R >>\n%%EOF\n")
        report = brisel.nup(pdf, io.BytesIO(), paper="first")
        self.assertEqual((report.pages, report.sides, report.sheet_size), (1, 1, (200.0, 200.0)))
        if hasattr(brisel._library(), "brisel_warning_count"):
            self.assertIn("object stream 5 left out: its filters are not supported",
                          report.warnings)
        else:  # a library that keeps its warnings to itself
            self.assertEqual(report.warnings, ())

    def test_several_inputs_as_one_document(self):
        missing = self.tmp / "missing.pdf"
        results = []
        for output in (self.out, None, io.BytesIO()):
            with self.subTest(output=type(output).__name__):
                result = brisel.nup([SAMPLE, str(SAMPLE)], output, n=6, paper="first")
                if output is None:
                    results.append(result)
                    continue
                self.assertEqual((result.pages, result.sides), (12, 2))
                results.append(output.getvalue() if isinstance(output, io.BytesIO)
                               else self.out.read_bytes())
        self.assertEqual(results[1:], results[:1] * 2)
        self.assertIn(b"/Count 2 ", results[0])
        with self.assertRaises(brisel.InputNotFoundError) as caught:
            brisel.nup((SAMPLE, missing), self.tmp / "joined.pdf", paper="first")
        self.assertEqual(caught.exception.filename, str(missing))
        self.assertFalse((self.tmp / "joined.pdf").exists())
        with self.assertRaises(brisel.OptionsError):
            brisel.nup([], self.out, paper="first")

    def test_a_failed_call_leaves_the_old_output(self):
        self.out.write_bytes(b"old")
        for source in (SAMPLE, SAMPLE.read_bytes()):
            with self.subTest(input=type(source).__name__):
                with self.assertRaises(brisel.OptionsError):
                    brisel.nup(source, self.out, pages="99")
                self.assertEqual(self.out.read_bytes(), b"old")
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["out.pdf"])

    def test_outputs_written_as_the_library_writes_them(self):
        # A path input goes through the library's writer, bytes through the
        # binding's: both keep a file's mode, follow a link to its file and
        # refuse a pipe.
        data = SAMPLE.read_bytes()
        expected = brisel.nup(data, paper="first")
        for source in (SAMPLE, data):
            kind = type(source).__name__
            with self.subTest(input=kind, output="a file of mode 640"):
                self.out.write_bytes(b"old")
                self.out.chmod(0o640)
                brisel.nup(source, self.out, paper="first")
                self.assertEqual((self.out.read_bytes(), self.out.stat().st_mode & 0o777),
                                 (expected, 0o640))
            if os.geteuid() == 0:
                with self.subTest(input=kind, output="a file of another owner"):
                    os.chown(self.out, 65534, 65534)
                    brisel.nup(source, self.out, paper="first")
                    self.assertEqual((self.out.stat().st_uid, self.out.stat().st_gid),
                                     (65534, 65534))
            with self.subTest(input=kind, output="a link"):
                link = self.tmp / f"link-{kind}.pdf"
                link.symlink_to(self.out)
                self.out.write_bytes(b"old")
                brisel.nup(source, link, paper="first")
                self.assertTrue(link.is_symlink())
                self.assertEqual(self.out.read_bytes(), expected)
            if os.geteuid() == 0:
                with self.subTest(input=kind, output="a link another user planted"):
                    # In a sticky directory open to all, a link of somebody
                    # else's is not followed, as the kernel's rule has it.
                    shared = self.tmp / f"shared-{kind}"
                    shared.mkdir()
                    shared.chmod(0o1777)
                    planted = shared / "report.pdf"
                    planted.symlink_to(self.out)
                    os.lchown(planted, 65534, 65534)
                    self.out.write_bytes(b"secret")
                    with self.assertRaises(brisel.OutputError) as caught:
                        brisel.nup(source, planted, paper="first")
                    self.assertIn("belongs to another user", str(caught.exception))
                    self.assertEqual(self.out.read_bytes(), b"secret")
            with self.subTest(input=kind, output="a pipe"):
                # Refused unopened: nobody may be reading it.
                fifo = self.tmp / f"fifo-{kind}"
                os.mkfifo(fifo)
                with self.assertRaises(brisel.OutputError) as caught:
                    brisel.nup(source, fifo, paper="first")
                self.assertEqual(str(caught.exception), f"cannot write {fifo}: not a regular file")
                self.assertTrue(stat.S_ISFIFO(fifo.lstat().st_mode))
            with self.subTest(input=kind, output="a directory"):
                with self.assertRaises(brisel.OutputError) as caught:
                    brisel.nup(source, self.tmp, paper="first")
                self.assertEqual(str(caught.exception), f"cannot write {self.tmp}: Is a directory")
        self.assertEqual([p.name for p in self.tmp.iterdir() if p.name.startswith(".")], [])

    def test_inputs_and_outputs_of_the_wrong_kind(self):
        with open(SAMPLE, "r", encoding="latin-1") as text:
            with self.assertRaises(TypeError):
                brisel.nup(text)
        for source, output in ((42, None), (SAMPLE, 42)):
            with self.assertRaises(TypeError):
                brisel.nup(source, output)

    def test_numbers_are_sent_exactly(self):
        # The library reads no exponents; the binding writes every digit.
        for value, line in ((1e-05, b"0 0 0 RG 0.0000 w\n"), (0.001, b"0 0 0 RG 0.0010 w\n"),
                            (2, b"0 0 0 RG 2 w\n")):
            with self.subTest(border=value):
                pdf = brisel.nup(SAMPLE, border=value, margin=value, gutter=value,
                                 uncompressed=True, paper="first")
                self.assertIn(line, pdf)
        self.assertEqual(brisel._number_text(1e-05), "0.00001")
        self.assertEqual(brisel._number_text(1.5e16), "15000000000000000")


class Paper(TempDir):
    def test_the_system_paper_by_default(self):
        for papersize, kwargs, size in (
            ("a4", {}, (595.28, 841.89)),
            ("Letter", {}, (612.0, 792.0)),
            ("a3", {"n": 2}, (1190.55, 841.89)),
            ("a4", {"paper": "first"}, (612.0, 792.0)),
            ("a4", {"paper": "Legal"}, (612.0, 1008.0)),
        ):
            with self.subTest(PAPERSIZE=papersize, **kwargs):
                os.environ["PAPERSIZE"] = papersize
                self.assertEqual(brisel.system_paper(), papersize)
                self.assertEqual(brisel.nup(SAMPLE, self.out, **kwargs).sheet_size, size)

    def test_an_unknown_system_paper_says_where_it_came_from(self):
        os.environ["PAPERSIZE"] = "quarto"
        with self.assertRaises(brisel.OptionsError) as caught:
            brisel.nup(SAMPLE, self.out)
        self.assertTrue(str(caught.exception).startswith(
            "the system's paper 'quarto' (from PAPERSIZE) is not one brisel knows; give paper="))
        # Another bad setting is named as it is.
        with self.assertRaises(brisel.OptionsError) as caught:
            brisel.nup(SAMPLE, self.out, n=5)
        self.assertTrue(str(caught.exception).startswith("pages_per_sheet must be"))

    @unittest.skipUnless(shutil.which("localedef") and os.path.isdir("/usr/share/i18n/locales"),
                         "localedef or the locales' sources are missing (Debian: locales)")
    def test_the_locale_paper(self):
        for locale, paper in (("en_US", "Letter"), ("de_DE", "A4"), ("nonexistent", "None")):
            with self.subTest(locale=locale):
                if locale != "nonexistent":
                    # Compiled here, so that the machine's own locales do not matter.
                    subprocess.run(["localedef", "-i", locale, "-f", "UTF-8",
                                    str(self.tmp / f"{locale}.UTF-8")], capture_output=True)
                env = dict(os.environ, LOCPATH=str(self.tmp), LC_ALL=f"{locale}.UTF-8")
                run = subprocess.run([sys.executable, "-c",
                                      "import brisel; print(brisel._locale_paper())"],
                                     env=env, capture_output=True, text=True, check=True)
                self.assertEqual(run.stdout.strip(), paper)

    def test_papersize_file(self):
        (self.tmp / "papersize").write_text("# the paper\n\n  letter \n")
        self.assertEqual(brisel._papersize_file(str(self.tmp / "papersize")), "letter")
        self.assertIsNone(brisel._papersize_file(str(self.tmp / "none")))


class Errors(TempDir):
    def test_each_failure_raises_its_exception(self):
        not_pdf = self.tmp / "text.pdf"
        not_pdf.write_text("no PDF here\n")
        missing = self.tmp / "missing.pdf"
        locked = self.tmp / "locked.pdf"
        subprocess.run(["qpdf", "--encrypt", "secret", "owner", "256", "--", str(SAMPLE),
                        str(locked)], check=True)
        rows = [
            (missing, {}, brisel.InputNotFoundError,
             f"cannot open {missing}: No such file or directory"),
            (str(missing), {"output": None}, brisel.InputNotFoundError,
             f"cannot open {missing}: No such file or directory"),
            (not_pdf, {}, brisel.InputError, f"no PDF objects found \u2014 not a PDF: {not_pdf}"),
            (b"no PDF here\n", {}, brisel.InputError,
             "no PDF objects found \u2014 not a PDF: the input"),
            (locked, {}, brisel.PasswordError,
             f"encrypted PDF: a password is needed to open {locked}"),
            (locked, {"password": "wrong"}, brisel.PasswordError,
             f"encrypted PDF: the password does not open {locked}"),
            (SAMPLE, {"n": 5}, brisel.OptionsError,
             "pages_per_sheet must be 2, 3, 4, 6, 8, 9, 12 or 16, or 0 for the default 4 (got 5)"),
            (SAMPLE, {"pages": "9"}, brisel.OptionsError,
             "pages: page 9 does not exist (the document has 6 pages)"),
            (SAMPLE, {"paper": "A9"}, brisel.OptionsError,
             "paper must be A6 to A0, B5, B4, B3, Letter, Legal, Tabloid, Ledger, Executive "
             "(also spelt a4paper) or WIDTHxHEIGHT with an optional unit pt, mm, cm or in, such "
             "as 210x297mm (got 'A9')"),
            (SAMPLE, {"margin": "1 furlong"}, brisel.OptionsError,
             "margin must be a length of 0 or more: a number with an optional unit pt, mm, cm or "
             "in, such as 18, 0.5in or 12.7mm (got '1 furlong')"),
            (SAMPLE, {"output": self.tmp / "no-dir" / "out.pdf"}, brisel.OutputError, None),
            (SAMPLE.read_bytes(), {"output": self.tmp / "no-dir" / "out.pdf"},
             brisel.OutputError, None),
        ]
        for source, kwargs, error, message in rows:
            kwargs = dict(kwargs)
            output = kwargs.pop("output", self.out)
            with self.subTest(input=source, error=error.__name__, **kwargs):
                kwargs.setdefault("paper", "first")
                with self.assertRaises(error) as caught:
                    brisel.nup(source, output, **kwargs)
                e = caught.exception
                self.assertEqual(type(e), error)
                if message is not None:
                    self.assertEqual(str(e), message)
                self.assertFalse(self.out.exists())
                if isinstance(e, FileNotFoundError):
                    self.assertEqual((e.errno, e.filename), (errno.ENOENT, str(missing)))
                # Failures travel between processes (a dask worker's report).
                copy = pickle.loads(pickle.dumps(e))
                self.assertEqual((type(copy), str(copy), getattr(copy, "errno", None)),
                                 (type(e), str(e), getattr(e, "errno", None)))
        for error, bases in ((brisel.InputError, (OSError,)),
                             (brisel.InputNotFoundError, (brisel.InputError, FileNotFoundError)),
                             (brisel.OptionsError, (ValueError,)),
                             (brisel.OutputError, (OSError,))):
            for base in bases + (brisel.BriselError,):
                self.assertTrue(issubclass(error, base), (error, base))
        brisel.nup(locked, self.out, password="secret", paper="first")
        self.assertNotIn(b"/Encrypt", self.out.read_bytes())

    def test_the_library_codes_choose_the_exception(self):
        # A library that gives error codes: each code its exception.
        tmp = self.tmp

        class Library:
            def __init__(self, code):
                self.code = code

            def brisel_last_error(self):
                return f"cannot open {tmp}/x.pdf: No such file or directory".encode()

            def brisel_last_error_code(self):
                return self.code

        call = brisel._settings(paper="first")
        for code, error in ((1, brisel.OptionsError), (2, brisel.InputError),
                            (3, brisel.InputError), (4, brisel.InputError),
                            (5, brisel.PasswordError), (6, brisel.InputError),
                            (7, brisel.LimitError), (8, brisel.OutputError),
                            (9, brisel.BriselError), (99, brisel.BriselError)):
            with self.subTest(code=code):
                e = brisel._failure(Library(code), call, [str(SAMPLE)], None)
                self.assertEqual((type(e), e.code), (error, code))
        e = brisel._failure(Library(2), call, [str(SAMPLE), str(self.tmp / "x.pdf")], None)
        self.assertIsInstance(e, brisel.InputNotFoundError)
        self.assertEqual(e.filename, str(self.tmp / "x.pdf"))

    def test_settings_refused_before_the_library_is_called(self):
        missing = self.tmp / "missing.pdf"  # a library call would raise InputError
        for kwargs, error in (
            ({"orientation": "sideways"}, brisel.OptionsError),
            ({"order": 1}, brisel.OptionsError),
            ({"grid": (0, 2)}, brisel.OptionsError),
            ({"grid": (17, 1)}, brisel.OptionsError),
            ({"grid": (2, 2), "n": 6}, brisel.OptionsError),
            ({"n": 2**32 + 4}, brisel.OptionsError),
            ({"margin": -1}, brisel.OptionsError),
            ({"border": float("inf")}, brisel.OptionsError),
            ({"booklet": True, "orientation": "portrait"}, brisel.OptionsError),
            ({"pages": "1\0"}, brisel.OptionsError),
            ({"paper": 0}, TypeError),
            ({"border": True}, TypeError),
            ({"n": 4.0}, TypeError),
            ({"password": b"secret"}, TypeError),
            ({"colour": "red"}, TypeError),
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
            ({"threads": 0}, ValueError),
            ({"threads": 1025}, ValueError),
            ({"threads": 2.0}, TypeError),
            ({"signature": 8.0}, TypeError),
        ):
            with self.subTest(**kwargs), self.assertRaises(error):
                brisel.nup(missing, self.out, **kwargs)
        with self.assertRaises(brisel.OptionsError):
            brisel.nup(str(missing) + "\0x", self.out)
        with self.assertRaises(TypeError):
            brisel.nup(missing, self.out, 4)  # settings are keywords only


class Settings(TempDir):
    def test_threads_give_the_same_bytes(self):
        outputs = {brisel.nup(SAMPLE, None, paper="first", uncompressed=True, threads=t)
                   for t in (None, 1, 2, 8)}
        self.assertEqual(len(outputs), 1)

    def test_writes_the_sheets(self):
        for kwargs, expected, sides, sheets in (
            ({}, b"/Count 2 ", 2, 2),
            ({"n": 2}, b"/MediaBox [0 0 792 612]", 3, 3),
            ({"n": 2, "orientation": "portrait", "rtl": True}, b"/MediaBox [0 0 612 792]", 3, 3),
            ({"grid": (3, 1), "order": "columns", "bottom_up": True}, b"/Count 2 ", 2, 2),
            ({"paper": "A4"}, b"/MediaBox [0 0 595.2800 841.8900]", 2, 2),
            ({"paper": "210x297mm", "margin": "1cm", "gutter": 12}, b"/Type /Pages", 2, 2),
            ({"border": 2}, b"0 0 0 RG 2 w\n", 2, 2),
            ({"border": 0.5}, b"0 0 0 RG 0.5000 w\n", 2, 2),
            ({"border": "0.5mm"}, b"0 0 0 RG 1.4173 w\n", 2, 2),
            ({"pages": "z-1", "n": 6}, b"/Count 1 ", 1, 1),
            ({"booklet": True}, b"/Count 4 ", 4, 2),
            ({"uncompressed": True}, b"(brisel sample, page 1 of 6) Tj", 2, 2),
            ({"signature": 4}, b"/Count 4 ", 4, 2),
            ({"booklet": True, "creep": "1mm", "uncompressed": True}, b" re W n ", 4, 2),
            ({"duplex": "long", "n": 2, "uncompressed": True}, b"q -0.6471 0 0 -0.6471 ", 3, 2),
            ({"duplex": "short"}, b"/Count 2 ", 2, 1),
            ({"marks": True, "paper": "A3", "uncompressed": True}, b"0 0 0 RG 0.25 w\n", 2, 2),
            ({"rotate_to_fit": True, "n": 2, "orientation": "portrait", "uncompressed": True},
             b"q 0 0.6471 -0.6471 0 ", 3, 3),
            ({"scale": "actual", "paper": "1400x1800", "uncompressed": True}, b"q 1 0 0 1 ", 2, 2),
            ({"pages": "1,{},_,2", "uncompressed": True}, b"/F3 ", 1, 1),
        ):
            with self.subTest(**kwargs):
                kwargs.setdefault("paper", "first")
                report = brisel.nup(SAMPLE, self.out, **kwargs)
                pdf = self.out.read_bytes()
                self.assertTrue(pdf.startswith(b"%PDF-1.5\n"))
                self.assertIn(expected, pdf)
                self.assertEqual((report.sides, report.sheets), (sides, sheets))
        report = brisel.nup(SAMPLE, self.out, grid=(3, 1), pages="1-4", paper="first")
        self.assertEqual((report.pages, report.grid), (4, (3, 1)))
        # Letter pages at their own size: shrunk into the cells of A6, not of a large sheet.
        for paper, shrunk in (("A6", 6), ("1400x1800", 0)):
            report = brisel.nup(SAMPLE, self.out, scale="actual", paper=paper)
            self.assertEqual(report.shrunk, shrunk)

    def test_annotations_links_and_outlines_kept_unless_left_out(self):
        # Two pages; the first has a link to the second and a stamp printed
        # but not shown on screen; the outline leads to the second.
        source = (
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
                pdf = brisel.nup(source, n=2, uncompressed=True, paper="first", **kwargs)
                pdf = with_object_streams_expanded(pdf)
                for text in present:
                    self.assertIn(text, pdf)
                for text in absent:
                    self.assertNotIn(text, pdf)

    def test_calls_from_several_threads(self):
        errors = []

        def work(i):
            try:
                if i % 2:
                    brisel.nup(SAMPLE, self.tmp / f"out{i}.pdf", n=2)
                else:
                    brisel.nup(SAMPLE.read_bytes(), pages="99")
            except brisel.OptionsError as e:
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


class Batches(TempDir):
    def batch(self):
        """Four inputs, the third of them no PDF."""
        inputs = []
        for i in range(4):
            path = self.tmp / "in" / f"doc{i}.pdf"
            path.parent.mkdir(exist_ok=True)
            if i == 2:
                path.write_text("no PDF here\n")
            else:
                shutil.copyfile(SAMPLE, path)
            inputs.append(path)
        return inputs

    def check(self, inputs, reports):
        self.assertEqual([r.input for r in reports], [str(p) for p in inputs])
        self.assertEqual([r.output for r in reports],
                         [str(self.tmp / "out" / p.name) for p in inputs])
        self.assertEqual([r.ok for r in reports], [True, True, False, True])
        self.assertIsInstance(reports[2].error, brisel.InputError)
        self.assertEqual(str(reports[2].error),
                         f"no PDF objects found \u2014 not a PDF: {inputs[2]}")
        for r in reports:
            if r.ok:
                self.assertEqual((r.pages, r.sides, r.grid), (6, 3, (2, 1)))
                self.assertTrue(pathlib.Path(r.output).read_bytes().startswith(b"%PDF-1.5"))
        self.assertFalse((self.tmp / "out" / "doc2.pdf").exists())

    def test_on_threads(self):
        inputs = self.batch()
        for jobs in (None, 1, 3):
            with self.subTest(jobs=jobs):
                shutil.rmtree(self.tmp / "out", ignore_errors=True)
                self.check(inputs, brisel.nup_many(inputs, self.tmp / "out", jobs=jobs, n=2,
                                                   paper="first"))

    def test_refused_before_any_work(self):
        inputs = self.batch()
        other = self.tmp / "other" / "doc0.pdf"
        other.parent.mkdir()
        shutil.copyfile(SAMPLE, other)
        for args, kwargs in (
            ((inputs, self.tmp / "out"), {"n": 5}),
            ((inputs + [other], self.tmp / "out"), {}),  # two outputs doc0.pdf
            ((inputs, self.tmp / "in"), {}),  # each output would replace its input
            ((inputs, self.tmp / "out"), {"jobs": 0}),
        ):
            with self.subTest(kwargs=kwargs), self.assertRaises(brisel.OptionsError):
                brisel.nup_many(*args, **kwargs)
            self.assertFalse((self.tmp / "out").exists())
        self.assertEqual(inputs[0].read_bytes(), SAMPLE.read_bytes())

    @unittest.skipIf(os.environ.get("BRISEL_TEST_DASK") == "0",
                     "dask.distributed is not installed (Debian: python3-distributed)")
    def test_on_a_dask_cluster(self):
        from distributed import Client, LocalCluster

        inputs = self.batch()
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None) as cluster, Client(cluster) as client:
            reports = brisel.nup_many(inputs, self.tmp / "out", client=client, n=2,
                                      paper="first")
            # Each worker ran in a process of its own.
            pids = client.run(os.getpid)
        self.check(inputs, reports)
        self.assertEqual(len(set(pids.values()) - {os.getpid()}), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
