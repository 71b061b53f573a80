"""Python binding of libbrisel: place the pages of a PDF several to a sheet.

    import brisel
    brisel.nup("report.pdf", "report-4up.pdf", n=6, paper="A4", margin="1cm")

Standard library only (ctypes). The shared library is the file that the
environment variable BRISEL_LIBRARY names, when it is set; otherwise the
installed library that pip found when it installed this module (through
pkg-config), when that file is still there; otherwise libbrisel.so.0 as the
system's loader finds it (LD_LIBRARY_PATH, then the directories of the
run-time linker's cache). load() picks another file.

Calls may come from several threads at once: the library keeps each
thread's message apart.
"""

from __future__ import annotations

import ctypes
import operator
import os
import threading
from typing import Optional, Tuple, Union

__all__ = ["BriselError", "load", "nup"]

Length = Union[int, float, str]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_INT_MAX = 2**31 - 1
_ORIENTATIONS = {"auto": 0, "portrait": 1, "landscape": 2}
_ORDERS = {"rows": 0, "columns": 1}
_DUPLEX = {None: 0, "long": 1, "short": 2}
_SCALES = {"fit": 0, "actual": 1}

_lock = threading.Lock()
_lib = None

# The library pip's install of this module found, or None (the module as it
# stands in the source tree); build_backend.py writes it in.
_INSTALLED_LIBRARY: Optional[str] = None


class BriselError(Exception):
    """A call of the library failed; str() of it is the library's message."""


class _Report(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("pages", ctypes.c_longlong),
        ("sheets", ctypes.c_longlong),
        ("columns", ctypes.c_int),
        ("rows", ctypes.c_int),
        ("sheet_width", ctypes.c_double),
        ("sheet_height", ctypes.c_double),
        ("sides", ctypes.c_longlong),
        ("shrunk", ctypes.c_longlong),
    ]


class _Options(ctypes.Structure):
    # The fields of brisel_options in include/brisel.h, in order.
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("pages_per_sheet", ctypes.c_int),
        ("columns", ctypes.c_int),
        ("rows", ctypes.c_int),
        ("orientation", ctypes.c_int),
        ("columns_first", ctypes.c_int),
        ("right_to_left", ctypes.c_int),
        ("bottom_to_top", ctypes.c_int),
        ("paper", ctypes.c_char_p),
        ("margin", ctypes.c_char_p),
        ("gutter", ctypes.c_char_p),
        ("border", ctypes.c_char_p),
        ("pages", ctypes.c_char_p),
        ("booklet", ctypes.c_int),
        ("report", ctypes.POINTER(_Report)),
        ("password", ctypes.c_char_p),
        ("uncompressed", ctypes.c_int),
        ("no_annotations", ctypes.c_int),
        ("print_view", ctypes.c_int),
        ("no_links", ctypes.c_int),
        ("no_outlines", ctypes.c_int),
        ("signature", ctypes.c_int),
        ("duplex", ctypes.c_int),
        ("creep", ctypes.c_char_p),
        ("marks", ctypes.c_int),
        ("rotate_to_fit", ctypes.c_int),
        ("scale", ctypes.c_int),
    ]


def _default_library() -> str:
    chosen = os.environ.get("BRISEL_LIBRARY")
    if chosen:
        return chosen
    if _INSTALLED_LIBRARY is not None and os.path.exists(_INSTALLED_LIBRARY):
        return _INSTALLED_LIBRARY
    return "libbrisel.so.0"


def load(path: Optional[PathLike] = None) -> ctypes.CDLL:
    """Loads the shared library from path (default: as described above) for
    all later calls and returns its ctypes handle. OSError when it cannot be
    loaded."""
    global _lib
    name = os.fsdecode(path) if path is not None else ""
    lib = ctypes.CDLL(name or _default_library())
    lib.brisel_options_init.argtypes = [ctypes.POINTER(_Options)]
    lib.brisel_options_init.restype = None
    lib.brisel_nup.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(_Options)]
    lib.brisel_nup.restype = ctypes.c_int
    lib.brisel_last_error.argtypes = []
    lib.brisel_last_error.restype = ctypes.c_char_p
    with _lock:
        _lib = lib
    return lib


def _path_arg(path: PathLike) -> bytes:
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte in path")
    return encoded


def _text_arg(name: str, value: str) -> bytes:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    encoded = value.encode("utf-8")
    if b"\0" in encoded:
        raise ValueError(f"embedded null byte in {name}")
    return encoded


def _length_arg(name: str, value: Length) -> Optional[bytes]:
    # A number is in points; a text may carry a unit, and the library reads it.
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a number or a str, not bool")
    if isinstance(value, (int, float)):
        if not value >= 0 or value == float("inf"):
            raise ValueError(f"{name} must be a length of 0 or more (got {value!r})")
        return repr(float(value)).encode() if value else None
    return _text_arg(name, value)


def _count_arg(name: str, value: int, low: int, high: int) -> int:
    value = operator.index(value)
    if not low <= value <= high:
        raise ValueError(f"{name} must be {low} to {high} (got {value})")
    return value


def nup(
    in_path: PathLike,
    out_path: PathLike,
    *,
    n: int = 4,
    grid: Optional[Tuple[int, int]] = None,
    orientation: str = "auto",
    order: str = "rows",
    rtl: bool = False,
    bottom_up: bool = False,
    paper: Optional[str] = None,
    margin: Length = 0,
    gutter: Length = 0,
    border: Length = 0,
    pages: Optional[str] = None,
    booklet: bool = False,
    password: Optional[str] = None,
    uncompressed: bool = False,
    annotations: bool = True,
    print_view: bool = False,
    links: bool = True,
    outlines: bool = True,
    signature: Optional[int] = None,
    duplex: Optional[str] = None,
    creep: Length = 0,
    marks: bool = False,
    rotate_to_fit: bool = False,
    scale: str = "fit",
) -> None:
    """Writes out_path (created or replaced) with the pages of the PDF in_path
    placed several to a sheet, each scaled to fit its cell and centred.

    n:           pages per sheet, 2, 3, 4, 6, 8, 9, 12 or 16, arranged to
                 suit the sheet's orientation.
    grid:        (columns, rows), 1 to 16 each, instead of n.
    orientation: "auto" (the one that shows the first page largest),
                 "portrait" or "landscape".
    order:       "rows" (fill row by row) or "columns".
    rtl:         fill right to left; bottom_up: fill bottom to top.
    paper:       None for the first page's size, a name (A5, A4, A3, B5, B4,
                 Letter, Legal, Tabloid) or "WxH" with an optional unit, such
                 as "210x297mm" or "8.5x11in".
    margin, gutter, border: the space around the grid, between the cells,
                 and the line width of a frame around each page: numbers in
                 points or texts with a unit pt, mm, cm or in ("1cm").
    pages:       the pages to place, in order, such as "1-5,8,10-" (z is
                 the last page, "z-1" every page in reverse, {} or _ a blank
                 cell: "1,{},2-5"); None for all.
    booklet:     a saddle-stitched booklet: two pages on each side of a
                 landscape sheet, sides in duplex order, padded with blank
                 pages to a multiple of four (n and grid stay unset).
    password:    the user or owner password of an encrypted input; None
                 tries the empty password, which opens most encrypted files.
                 The output is not encrypted.
    uncompressed: page content decoded and written without compression
                 (by default it is kept as the input stores it).
    annotations: draw the annotations' appearances over their pages (form
                 fields with their values, comments, stamps...), as a screen
                 shows them, or as a printer prints them with print_view.
    links:       keep the links, leading to the cells of their target pages
                 (or out of the document, as they did).
    outlines:    keep the outline (bookmarks), leading to the cells of their
                 pages.
    signature:   a booklet folded in signatures of this many pages (a
                 multiple of 4 from 4 to 256), the last padded with blank
                 pages; implies booklet.
    duplex:      "long" or "short": the edge the printer flips on; the back
                 of each sheet is turned 180 degrees where that flip would
                 print it upside down (landscape sheets with "long", portrait
                 ones with "short"). None: nothing turned.
    creep:       booklets: the innermost sheet's pages moved this far toward
                 the fold, the others in proportion, the outermost not at all.
    marks:       crop marks at the corners of every page.
    rotate_to_fit: a landscape page in a portrait cell (or the other way
                 round) turned a quarter turn anticlockwise when that shows it
                 larger.
    scale:       "fit" (pages fill their cells) or "actual" (each at its own
                 size, centred, shrunk only when larger than its cell).

    Paths are str, bytes or os.PathLike. Raises ValueError (or TypeError)
    for settings this module can judge itself, BriselError with the
    library's message otherwise (a bad paper or length text, a page the
    document lacks, an unreadable input, an unwritable output), and OSError
    when the library cannot be loaded.
    """
    o = _Options()
    if orientation not in _ORIENTATIONS:
        raise ValueError(f"orientation must be auto, portrait or landscape (got {orientation!r})")
    if order not in _ORDERS:
        raise ValueError(f"order must be rows or columns (got {order!r})")
    n = _count_arg("n", n, 1, _INT_MAX)
    if grid is not None:
        columns, rows = grid
        o.columns = _count_arg("grid columns", columns, 1, 16)
        o.rows = _count_arg("grid rows", rows, 1, 16)
        if n not in (4, o.columns * o.rows):
            raise ValueError(f"n={n} does not match the grid {o.columns} x {o.rows}")
    elif not (booklet or signature is not None) or n != 4:
        o.pages_per_sheet = n
    if booklet and (grid is not None or orientation == "portrait"):
        raise ValueError("a booklet has two pages on each side of a landscape sheet: "
                         "leave grid and orientation unset")
    if signature is not None:
        signature = operator.index(signature)
        if signature < 4 or signature > 256 or signature % 4:
            raise ValueError(f"signature must be a multiple of 4 from 4 to 256 (got {signature})")
        o.signature = signature
    folded = booklet or signature is not None
    if folded and (grid is not None or n != 4 or orientation != "auto" or order != "rows"
                   or bottom_up):
        raise ValueError("a booklet places its pages two to a side in folding order: leave "
                         "n, grid, orientation, order and bottom_up unset")
    if duplex not in _DUPLEX:
        raise ValueError(f"duplex must be long or short (got {duplex!r})")
    if scale not in _SCALES:
        raise ValueError(f"scale must be fit or actual (got {scale!r})")
    creep_text = _length_arg("creep", creep)
    if creep_text is not None and not folded:
        raise ValueError("creep moves the pages of a booklet toward its fold: "
                         "set booklet or signature too")
    o.duplex = _DUPLEX[duplex]
    o.scale = _SCALES[scale]
    o.marks = bool(marks)
    o.rotate_to_fit = bool(rotate_to_fit)
    o.orientation = _ORIENTATIONS[orientation]
    o.columns_first = _ORDERS[order]
    o.right_to_left = bool(rtl)
    o.bottom_to_top = bool(bottom_up)
    o.booklet = bool(booklet)
    o.uncompressed = bool(uncompressed)
    o.no_annotations = not annotations
    o.print_view = bool(print_view)
    o.no_links = not links
    o.no_outlines = not outlines
    texts = {
        "paper": None if paper is None else _text_arg("paper", paper),
        "margin": _length_arg("margin", margin),
        "gutter": _length_arg("gutter", gutter),
        "border": _length_arg("border", border),
        "pages": None if pages is None else _text_arg("pages", pages),
        "password": None if password is None else _text_arg("password", password),
        "creep": creep_text,
    }
    for name, value in texts.items():
        setattr(o, name, value)
    in_arg, out_arg = _path_arg(in_path), _path_arg(out_path)
    lib = _lib or load()
    o.size = ctypes.sizeof(_Options)
    if not lib.brisel_nup(in_arg, out_arg, ctypes.byref(o)):
        raise BriselError(lib.brisel_last_error().decode("utf-8", errors="replace"))
