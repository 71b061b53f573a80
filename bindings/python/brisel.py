"""Python binding of libbrisel: place the pages of a PDF several to a sheet.

    import brisel
    brisel.nup("report.pdf", "report-4up.pdf", n=4)

Standard library only (ctypes). The shared library is the file that the
environment variable BRISEL_LIBRARY names, when it is set; otherwise
libbrisel.so.0 as the system's loader finds it (LD_LIBRARY_PATH, then the
directories of the run-time linker's cache). load() picks another file.

The library keeps one message buffer per process, so this module runs one
call at a time (a lock) and reads the message before it lets the next in.
"""

import ctypes
import operator
import os
import threading

__all__ = ["BriselError", "PAPER_SIZES", "load", "nup"]

# Paper names and the page_size codes of the library.
PAPER_SIZES = {"a4": 0, "letter": 1, "a3": 2}

_INT_MIN, _INT_MAX = -(2**31), 2**31 - 1

_lock = threading.Lock()
_lib = None


class BriselError(Exception):
    """A call of the library failed; str() of it is the library's message."""


def load(path=None):
    """Loads the shared library from path (default: as described above) for
    all later calls and returns its ctypes handle. OSError when it cannot be
    loaded."""
    global _lib
    lib = ctypes.CDLL(path or os.environ.get("BRISEL_LIBRARY") or "libbrisel.so.0")
    path_args = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
    for name, args in (
        ("brisel_create", path_args),
        ("brisel_create_sized", path_args + [ctypes.c_int]),
        ("brisel_create_bordered", path_args + [ctypes.c_int]),
    ):
        function = getattr(lib, name)
        function.argtypes = args
        function.restype = ctypes.c_int
    lib.brisel_last_error.argtypes = []
    lib.brisel_last_error.restype = ctypes.c_char_p
    with _lock:
        _lib = lib
    return lib


def _path_arg(path):
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte in path")
    return encoded


def _int_arg(name, value):
    # ctypes would silently wrap a value that does not fit a C int.
    value = operator.index(value)
    if not _INT_MIN <= value <= _INT_MAX:
        raise ValueError(f"{name} out of range: {value}")
    return value


def nup(in_path, out_path, n=4, order=0, paper=None, border=0):
    """Writes out_path (created or replaced) with the pages of the PDF in_path
    placed n to a sheet.

    n:      pages per sheet, 2, 4, 6, 9 or 16.
    order:  0 fills each row left-to-right, 1 right-to-left.
    paper:  None for sheets the size of the first page, else "a4", "letter"
            or "a3" (case ignored).
    border: line width in points of a frame around each page; 0 for none.

    The library's functions take a paper size or a border, not both, so
    giving a paper and a non-zero border raises ValueError (the command-line
    program brisel combines them). Paths are str, bytes or os.PathLike.

    Raises BriselError with the library's message when the library fails
    (an unreadable input, an invalid n, order or border, an unwritable
    output), ValueError for an unknown paper, paper with border, or values
    that no C int holds, and OSError when the library cannot be loaded.
    """
    args = [_path_arg(in_path), _path_arg(out_path), _int_arg("n", n), _int_arg("order", order)]
    border = _int_arg("border", border)
    if paper is not None:
        try:
            page_size = PAPER_SIZES[paper.lower()]
        except (AttributeError, KeyError):
            raise ValueError(f"unknown paper {paper!r} (must be one of a4, letter, a3)") from None
        if border != 0:
            raise ValueError("paper and border cannot be combined: the library takes one or the other")
    lib = _lib or load()
    with _lock:
        if paper is not None:
            ok = lib.brisel_create_sized(*args, page_size)
        elif border != 0:
            ok = lib.brisel_create_bordered(*args, border)
        else:
            ok = lib.brisel_create(*args)
        if not ok:
            message = lib.brisel_last_error().decode("utf-8", errors="replace")
    if not ok:
        raise BriselError(message)
