# SPDX-License-Identifier: Apache-2.0
"""Place the pages of a PDF several to a sheet (n-up): the Python binding of
libbrisel.

    import brisel
    report = brisel.nup("report.pdf", "report-6up.pdf", n=6, margin="1cm")
    pdf = brisel.nup(open("slides.pdf", "rb").read(), n=2)   # bytes in, bytes out
    reports = brisel.nup_many(["a.pdf", "b.pdf"], "out", n=4)  # a batch on threads

The package carries its own libbrisel.so.0, built from the source tree when
pip built the package, and loads it; without it (the module run from the
source tree), libbrisel.so.0 as the system's loader finds it. The
environment variable BRISEL_LIBRARY names another library that is loaded
instead, and load() picks one for the calls that follow.

Calls release the interpreter's lock while the library works, so threads
run at once; the library keeps each thread's message apart.
"""

from __future__ import annotations

import concurrent.futures
import ctypes
import dataclasses
import decimal
import errno
import functools
import operator
import os
import stat
import tempfile
import threading
from typing import (IO, Any, Dict, Iterable, List, Optional, Sequence, Tuple, Type, Union,
                    overload)

__version__ = "0.1.0"
__all__ = [
    "BriselError",
    "InputError",
    "InputNotFoundError",
    "OptionsError",
    "OutputError",
    "PasswordError",
    "LimitError",
    "Report",
    "load",
    "nup",
    "nup_many",
    "system_paper",
]

Length = Union[int, float, str]
PathLike = Union[str, "os.PathLike[str]", "os.PathLike[bytes]"]
Input = Union[PathLike, bytes, bytearray, memoryview, IO[bytes], Sequence[PathLike]]
Output = Union[PathLike, IO[bytes]]

_INT_MAX = 2**31 - 1
_ORIENTATIONS = {"auto": 0, "portrait": 1, "landscape": 2}
_ORDERS = {"rows": 0, "columns": 1}
_DUPLEX = {None: 0, "long": 1, "short": 2}
_SCALES = {"fit": 0, "actual": 1}
_OWN_LIBRARY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "libbrisel.so.0")

_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None


class BriselError(Exception):
    """A call failed; str() of it is the library's message. code is the
    library's error code (brisel_last_error_code), or None when this
    library does not give one or the binding refused the call itself."""

    code: Optional[int] = None

    def __str__(self) -> str:
        # The message alone, also where OSError would prefix errno.
        return str(self.args[0]) if self.args else ""

    def __reduce__(self) -> Any:
        # OSError's own pickling drops errno and filename when the message
        # is the only argument; results that cross to other processes keep
        # them.
        return (_rebuild_error, (type(self), str(self), dict(self.__dict__),
                                 getattr(self, "errno", None), getattr(self, "filename", None)))


class OptionsError(BriselError, ValueError):
    """A setting brisel does not accept; nothing was read or written."""


class InputError(BriselError, OSError):
    """The input cannot be read, is no PDF, or is too damaged or uses a
    feature brisel lacks."""


class InputNotFoundError(InputError, FileNotFoundError):
    """The input file does not exist."""


class PasswordError(BriselError):
    """The input is encrypted and the password (or its absence) does not
    open it."""


class LimitError(BriselError):
    """The input reaches one of the library's limits (SECURITY.md)."""


class OutputError(BriselError, OSError):
    """The output cannot be written."""


def _rebuild_error(cls: Type[BriselError], message: str, state: Dict[str, Any],
                   number: Optional[int], filename: Optional[str]) -> BriselError:
    e = cls(message)
    e.__dict__.update(state)
    if isinstance(e, OSError) and number is not None:
        e.errno, e.strerror, e.filename = number, os.strerror(number), filename
    return e


# The library's error codes (brisel_last_error_code) and what they raise.
_ERRORS_BY_CODE: Dict[int, Type[BriselError]] = {
    1: OptionsError,
    2: InputError,  # read
    3: InputError,  # not a PDF
    4: InputError,  # damaged
    5: PasswordError,
    6: InputError,  # unsupported
    7: LimitError,
    8: OutputError,
    9: BriselError,  # memory
}


@dataclasses.dataclass(frozen=True)
class Report:
    """What one n-up did.

    pages:      pages placed, each time it is placed (blank cells not
                counted).
    sides:      sheet sides written: the pages of the output PDF.
    sheets:     sheets of paper: sides, or half of them (rounded up) when
                printed on both sides (booklets, duplex).
    grid:       (columns, rows) of each side.
    sheet_size: (width, height) of a side in points.
    shrunk:     pages placed smaller than their own size under
                scale="actual", being larger than their cells.
    warnings:   the library's lines on what it repaired or left out.
    input, output: what nup_many was given and wrote (None for nup).
    error:      for nup_many, the BriselError that stopped this input, or
                None; nup raises it instead.
    """

    pages: int = 0
    sides: int = 0
    sheets: int = 0
    grid: Tuple[int, int] = (0, 0)
    sheet_size: Tuple[float, float] = (0.0, 0.0)
    shrunk: int = 0
    warnings: Tuple[str, ...] = ()
    input: Optional[str] = None
    output: Optional[str] = None
    error: Optional[BriselError] = None

    @property
    def ok(self) -> bool:
        """True unless the n-up failed."""
        return self.error is None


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
        ("threads", ctypes.c_int),
    ]


def _default_library() -> str:
    chosen = os.environ.get("BRISEL_LIBRARY")
    if chosen:
        return chosen
    if os.path.isfile(_OWN_LIBRARY):
        return _OWN_LIBRARY
    return "libbrisel.so.0"


def _declare(lib: ctypes.CDLL, name: str, restype: Any, *argtypes: Any) -> None:
    function = getattr(lib, name)
    function.argtypes = list(argtypes)
    function.restype = restype


def load(path: Optional[PathLike] = None) -> ctypes.CDLL:
    """Loads the shared library from path (default: BRISEL_LIBRARY, else the
    package's own, else libbrisel.so.0 through the system's loader) for all
    later calls and returns its ctypes handle. OSError when it cannot be
    loaded."""
    global _lib
    name = os.fsdecode(path) if path is not None else ""
    lib = ctypes.CDLL(name or _default_library())
    options = ctypes.POINTER(_Options)
    _declare(lib, "brisel_options_check", ctypes.c_int, options)
    _declare(lib, "brisel_nup", ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p, options)
    _declare(lib, "brisel_nup_memory", ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t,
             ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t), options)
    _declare(lib, "brisel_free", None, ctypes.c_void_p)
    _declare(lib, "brisel_last_error", ctypes.c_char_p)
    # Later libraries tell the kind of a failure and the repairs of a call.
    if hasattr(lib, "brisel_last_error_code"):
        _declare(lib, "brisel_last_error_code", ctypes.c_int)
    if hasattr(lib, "brisel_version"):
        _declare(lib, "brisel_version", ctypes.c_char_p)
    if hasattr(lib, "brisel_nup_files"):
        _declare(lib, "brisel_nup_files", ctypes.c_int, ctypes.POINTER(ctypes.c_char_p),
                 ctypes.c_size_t, ctypes.c_char_p, options)
    if hasattr(lib, "brisel_warning_count"):
        _declare(lib, "brisel_warning_count", ctypes.c_size_t)
        _declare(lib, "brisel_warning", ctypes.c_char_p, ctypes.c_size_t)
    with _lock:
        _lib = lib
    return lib


def _library() -> ctypes.CDLL:
    return _lib or load()


# The system's paper.

_LC_PAPER = 7  # glibc's category number, for its paper size of the locale
_PAPERS_MM = {(210, 297): "A4", (216, 279): "Letter"}


class _PointerOrWord(ctypes.Union):
    _fields_ = [("pointer", ctypes.c_void_p), ("word", ctypes.c_uint32)]


def _locale_paper() -> Optional[str]:
    """The paper of the locale the environment names (LC_ALL, LC_PAPER,
    LANG), as glibc's locale data gives it, or None where the C library
    tells none."""
    try:
        libc = ctypes.CDLL(None)
        newlocale, nl_langinfo_l, freelocale = (libc.newlocale, libc.nl_langinfo_l,
                                                libc.freelocale)
    except (OSError, AttributeError):
        return None
    newlocale.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p]
    newlocale.restype = ctypes.c_void_p
    nl_langinfo_l.argtypes = [ctypes.c_int, ctypes.c_void_p]
    # A number item comes back in the pointer's place, as the union of a
    # pointer and a 32-bit word that glibc returns.
    nl_langinfo_l.restype = _PointerOrWord
    freelocale.argtypes = [ctypes.c_void_p]
    locale = newlocale(1 << _LC_PAPER, b"", None)
    if not locale:
        return None
    try:
        height = nl_langinfo_l(_LC_PAPER << 16, locale).word
        width = nl_langinfo_l((_LC_PAPER << 16) | 1, locale).word
    finally:
        freelocale(locale)
    if not 0 < width < 10000 or not 0 < height < 10000:
        return None
    return _PAPERS_MM.get((width, height), f"{width}x{height}mm")


def _papersize_file(path: str = "/etc/papersize") -> Optional[str]:
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                name = line.split("#", 1)[0].strip()
                if name:
                    return name
    except OSError:
        pass
    return None


def _system_paper_and_source() -> Tuple[str, str]:
    chosen = os.environ.get("PAPERSIZE", "").strip()
    if chosen:
        return chosen, "PAPERSIZE"
    named = _papersize_file()
    if named:
        return named, "/etc/papersize"
    return _locale_paper() or "A4", "the locale"


def system_paper() -> str:
    """The paper nup uses when it is given none: the environment variable
    PAPERSIZE, else the first name in /etc/papersize, else the locale's
    paper (Letter in the United States, Canada and others), else A4."""
    return _system_paper_and_source()[0]


# Settings.


def _text_arg(name: str, value: str) -> bytes:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    encoded = value.encode("utf-8")
    if b"\0" in encoded:
        raise OptionsError(f"embedded null byte in {name}")
    return encoded


def _number_text(value: Union[int, float]) -> str:
    # Plain decimal notation with every digit of the shortest exact form:
    # the library reads no exponents (repr gives 1e-05).
    if isinstance(value, int):
        return str(value)
    return format(decimal.Decimal(repr(float(value))), "f")


def _length_arg(name: str, value: Length) -> Optional[bytes]:
    # A number is in points; a text may carry a unit, and the library reads it.
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a number or a str, not bool")
    if isinstance(value, (int, float)):
        if not value >= 0 or value == float("inf"):
            raise OptionsError(f"{name} must be a length of 0 or more (got {value!r})")
        return _number_text(value).encode() if value else None
    return _text_arg(name, value)


def _count_arg(name: str, value: int, low: int, high: int) -> int:
    value = operator.index(value)
    if not low <= value <= high:
        raise OptionsError(f"{name} must be {low} to {high} (got {value})")
    return value


@dataclasses.dataclass
class _Call:
    """One call's settings record, with the texts it points to kept alive."""

    options: _Options
    report: _Report
    texts: Dict[str, Optional[bytes]]
    paper_source: Optional[str]  # where a paper not given came from


def _settings(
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
    threads: Optional[int] = None,
) -> _Call:
    o = _Options()
    if orientation not in _ORIENTATIONS:
        raise OptionsError(f"orientation must be auto, portrait or landscape (got {orientation!r})")
    if order not in _ORDERS:
        raise OptionsError(f"order must be rows or columns (got {order!r})")
    n = _count_arg("n", n, 1, _INT_MAX)
    if grid is not None:
        columns, rows = grid
        o.columns = _count_arg("grid columns", columns, 1, 16)
        o.rows = _count_arg("grid rows", rows, 1, 16)
        if n not in (4, o.columns * o.rows):
            raise OptionsError(f"n={n} does not match the grid {o.columns} x {o.rows}")
    elif not (booklet or signature is not None) or n != 4:
        o.pages_per_sheet = n
    if signature is not None:
        signature = operator.index(signature)
        if signature < 4 or signature > 256 or signature % 4:
            raise OptionsError(f"signature must be a multiple of 4 from 4 to 256 (got {signature})")
        o.signature = signature
    folded = booklet or signature is not None
    if folded and (grid is not None or n != 4 or orientation != "auto" or order != "rows"
                   or bottom_up):
        raise OptionsError("a booklet places its pages two to a side in folding order: leave "
                           "n, grid, orientation, order and bottom_up unset")
    if duplex not in _DUPLEX:
        raise OptionsError(f"duplex must be long or short (got {duplex!r})")
    if scale not in _SCALES:
        raise OptionsError(f"scale must be fit or actual (got {scale!r})")
    creep_text = _length_arg("creep", creep)
    if creep_text is not None and not folded:
        raise OptionsError("creep moves the pages of a booklet toward its fold: "
                           "set booklet or signature too")
    o.duplex = _DUPLEX[duplex]
    o.scale = _SCALES[scale]
    o.threads = 0 if threads is None else _count_arg("threads", threads, 1, 1024)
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
    paper_source = None
    if paper is None:
        paper, paper_source = _system_paper_and_source()
    elif isinstance(paper, str) and paper.strip().lower() == "first":
        paper = None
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
    report = _Report(size=ctypes.sizeof(_Report))
    o.report = ctypes.pointer(report)
    o.size = ctypes.sizeof(_Options)
    return _Call(o, report, texts, paper_source)


def _check_system_paper(lib: ctypes.CDLL, call: _Call) -> None:
    """Refuses a paper that came from the system and that the library does
    not know, saying where it came from."""
    if call.paper_source is None or lib.brisel_options_check(ctypes.byref(call.options)):
        return
    message = lib.brisel_last_error().decode("utf-8", errors="replace")
    given = call.options.paper
    call.options.paper = None
    paper_alone = lib.brisel_options_check(ctypes.byref(call.options))
    call.options.paper = given
    if paper_alone:
        raise OptionsError(f"the system's paper {given.decode(errors='replace')!r} (from "
                           f"{call.paper_source}) is not one brisel knows; give paper= "
                           f"(\"first\" for the first page's size): {message}")


# Failures.

_PASSWORD_MESSAGES = ("encrypted PDF: a password is needed", "encrypted PDF: the password does")
_OUTPUT_MESSAGES = ("cannot write ", "short write to ", "close error on ")


def _failure(lib: ctypes.CDLL, call: _Call, input_paths: Sequence[str],
             output_path: Optional[str]) -> BriselError:
    """The exception for the calling thread's failed call on the files
    input_paths (none for an input in memory)."""
    message = lib.brisel_last_error().decode("utf-8", errors="replace")
    # The input the message names, of several.
    named = [p for p in input_paths if p in message] or list(input_paths)
    input_path = named[0] if len(named) == 1 else None
    code: Optional[int] = None
    if hasattr(lib, "brisel_last_error_code"):
        code = int(lib.brisel_last_error_code())
        cls = _ERRORS_BY_CODE.get(code, BriselError)
    else:
        cls = _failure_from_message(lib, call, message, input_path, output_path)
    e: BriselError
    if cls is InputError and input_path and not os.path.lexists(input_path):
        missing = InputNotFoundError(message)
        missing.errno, missing.strerror = errno.ENOENT, os.strerror(errno.ENOENT)
        missing.filename = input_path
        e = missing
    else:
        e = cls(message)
    e.code = code
    return e


def _failure_from_message(lib: ctypes.CDLL, call: _Call, message: str,
                          input_path: Optional[str],
                          output_path: Optional[str]) -> Type[BriselError]:
    # A library without error codes: what its check of the settings and
    # its message tell.
    if not lib.brisel_options_check(ctypes.byref(call.options)) or message.startswith("pages: "):
        return OptionsError  # the page selection is judged against the document
    if message.startswith(_PASSWORD_MESSAGES):
        return PasswordError
    if output_path and message.startswith(_OUTPUT_MESSAGES) and output_path in message:
        return OutputError
    if message.startswith("cannot open ") or message.endswith(input_path or "the input"):
        return InputError
    return BriselError


def _os_failure(cls: Union[Type[InputError], Type[OutputError]], e: OSError, path: str,
                verb: str) -> BriselError:
    reason = e.strerror or str(e)
    if isinstance(e, FileNotFoundError) and cls is InputError:
        cls = InputNotFoundError
    failure = cls(f"cannot {verb} {path}: {reason}")
    failure.errno, failure.strerror, failure.filename = e.errno, e.strerror, path
    return failure


# Inputs and outputs.


def _path_text(path: PathLike, what: str) -> str:
    text = os.fsdecode(path)
    if "\0" in text:
        raise OptionsError(f"embedded null byte in the {what} path")
    return text


def _input_data(source: Input) -> Tuple[Optional[str], Optional[bytes]]:
    """(path, None) for a path, (None, data) for bytes or a file object."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return None, bytes(source)
    if isinstance(source, (str, os.PathLike)):
        return _path_text(source, "input"), None
    read = getattr(source, "read", None)
    if read is None:
        raise TypeError("input must be a path, bytes or a binary file object, not "
                        f"{type(source).__name__}")
    data = read()
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"input file object gave {type(data).__name__}, not bytes: "
                        "open it in binary mode ('rb')")
    return None, bytes(data)


def _read_input(path: str) -> bytes:
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise _os_failure(InputError, e, path, "open") from None


def _new_file_mode() -> int:
    # 0666 less the umask, read without changing it (os.umask would, for
    # every thread at once).
    try:
        with open("/proc/self/status", encoding="ascii", errors="replace") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return 0o666 & ~int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    return 0o644


def _link_target(path: str) -> str:
    """The file that writing to path replaces: path, or the end of the chain
    of symbolic links that starts there. As the kernel's protected-symlinks
    rule does, a link in a sticky directory that all may write is followed
    only when it is the caller's own or the directory's owner's, so that
    nobody can plant one there for another user's call."""
    target = path
    for _ in range(40):
        try:
            link = os.lstat(target)
        except OSError:
            return target
        if not stat.S_ISLNK(link.st_mode):
            return target
        folder = os.path.dirname(target) or "."
        try:
            where = os.stat(folder)
        except OSError as e:
            raise _os_failure(OutputError, e, path, "write") from None
        shared_sticky = where.st_mode & stat.S_ISVTX and where.st_mode & stat.S_IWOTH
        if shared_sticky and link.st_uid not in (os.geteuid(), where.st_uid):
            raise OutputError(f"cannot write {path}: the symbolic link {target}, in a sticky "
                              "directory open to all, belongs to another user")
        try:
            text = os.readlink(target)
        except OSError as e:
            raise _os_failure(OutputError, e, path, "write") from None
        target = text if os.path.isabs(text) else os.path.join(os.path.dirname(target), text)
    raise _os_failure(OutputError, OSError(errno.ELOOP, os.strerror(errno.ELOOP)), path,
                      "write")


def _write_output(path: str, data: bytes) -> None:
    """Writes data to path as the library writes its outputs: a regular
    file (or the one a symbolic link leads to) is replaced whole once the
    data are written, keeping its mode (and its owner and group where the
    caller may give them); anything else (a pipe, a device) is refused."""
    target = _link_target(path)
    try:
        existing: Optional[os.stat_result] = os.stat(target)
    except FileNotFoundError:
        existing = None
    except OSError as e:
        raise _os_failure(OutputError, e, path, "write") from None
    if existing is not None and not stat.S_ISREG(existing.st_mode) \
            and not stat.S_ISDIR(existing.st_mode):
        # Not opened: a pipe that nobody reads would wait for ever.
        raise OutputError(f"cannot write {path}: not a regular file")
    try:
        if existing is not None and stat.S_ISDIR(existing.st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR))
        if existing is not None and not os.access(target, os.W_OK, effective_ids=True):
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES))
        fd, temporary = tempfile.mkstemp(dir=os.path.dirname(target), prefix=".brisel-")
    except OSError as e:
        raise _os_failure(OutputError, e, path, "write") from None
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            if existing is not None:
                try:  # the old file's owner and group, where the caller may give them
                    os.fchown(f.fileno(), existing.st_uid, existing.st_gid)
                except OSError:
                    pass
            os.fchmod(f.fileno(), existing.st_mode & 0o777 if existing else _new_file_mode())
        os.replace(temporary, target)
    except OSError as e:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise _os_failure(OutputError, e, path, "write") from None


def _report(lib: ctypes.CDLL, call: _Call) -> Report:
    r = call.report
    warnings: Tuple[str, ...] = ()
    if hasattr(lib, "brisel_warning_count"):
        warnings = tuple(lib.brisel_warning(i).decode("utf-8", errors="replace")
                         for i in range(lib.brisel_warning_count()))
    if r.sides:
        sides, sheets = int(r.sides), int(r.sheets)
    else:  # a library whose sheets are the sides, booklets its only two-sided prints
        sides = int(r.sheets)
        sheets = (sides + 1) // 2 if call.options.booklet else sides
    return Report(pages=int(r.pages), sides=sides, sheets=sheets, grid=(r.columns, r.rows),
                  sheet_size=(r.sheet_width, r.sheet_height), shrunk=int(r.shrunk),
                  warnings=warnings)


def _nup_memory(lib: ctypes.CDLL, call: _Call, data: bytes) -> Tuple[bytes, Report]:
    out = ctypes.c_void_p()
    out_size = ctypes.c_size_t()
    if not lib.brisel_nup_memory(data, len(data), ctypes.byref(out), ctypes.byref(out_size),
                                 ctypes.byref(call.options)):
        raise _failure(lib, call, [], None)
    try:
        result = ctypes.string_at(out, out_size.value)
    finally:
        lib.brisel_free(out)
    return result, _report(lib, call)


def _nup_files(paths: List[str], output: Optional[Output], call: _Call) -> Union[bytes, Report]:
    """Several input files joined into one n-up."""
    lib = _library()
    if not hasattr(lib, "brisel_nup_files"):
        raise OptionsError(f"this libbrisel ({lib._name}) places the pages of one input only")
    _check_system_paper(lib, call)
    encoded = [os.fsencode(p) for p in paths]
    array = (ctypes.c_char_p * max(len(encoded), 1))(*encoded)

    def run(out: str) -> Report:
        if not lib.brisel_nup_files(array, len(encoded), os.fsencode(out),
                                    ctypes.byref(call.options)):
            raise _failure(lib, call, paths, out)
        return _report(lib, call)

    if output is not None and isinstance(output, (str, os.PathLike)):
        return run(_path_text(output, "output"))
    if output is not None and not hasattr(output, "write"):
        raise TypeError("output must be None, a path or a binary file object, not "
                        f"{type(output).__name__}")
    # No call joins files into memory: the n-up goes through a file of its own.
    with tempfile.TemporaryDirectory(prefix="brisel-") as work:
        out = os.path.join(work, "out.pdf")
        report = run(out)
        with open(out, "rb") as f:
            result = f.read()
    if output is None:
        return result
    output.write(result)
    return report


@overload
def nup(input: Input, output: None = None, **settings: Any) -> bytes: ...
@overload
def nup(input: Input, output: Output, **settings: Any) -> Report: ...


def nup(input: Input, output: Optional[Output] = None, **settings: Any) -> Union[bytes, Report]:
    """Places the pages of the PDF input several to a sheet, each scaled to
    fit its cell and centred.

    input:  a path (str or os.PathLike), the PDF as bytes (bytearray,
            memoryview), or a binary file object to read it from; or a list
            of paths, whose pages are placed in order as one document, each
            input's outline under an item of its own.
    output: a path, created or replaced, or a binary file object to write
            to: nup returns a Report. None: nup returns the output PDF as
            bytes.

    The settings, all keywords:
    n:           pages per sheet, 2, 3, 4, 6, 8, 9, 12 or 16, arranged to
                 suit the sheet's orientation.
    grid:        (columns, rows), 1 to 16 each, instead of n.
    orientation: "auto" (the one that shows the first page largest),
                 "portrait" or "landscape".
    order:       "rows" (fill row by row) or "columns".
    rtl:         fill right to left; bottom_up: fill bottom to top.
    paper:       a name (A6 to A0, B5, B4, B3, Letter, Legal, Tabloid,
                 Ledger, Executive, also spelt a4paper), "WxH" with an
                 optional unit, such as "210x297mm" or "8.5x11in",
                 or "first" for the first page's size; None (the default):
                 the system's paper, as system_paper() tells.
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
    threads:     at most this many threads decode and compress page content
                 (and at most the cores); None: as many as the cores, up to
                 8. The output is the same for any number.

    Raises OptionsError (a ValueError) for a setting brisel does not
    accept, TypeError for a setting of the wrong type, InputError (an
    OSError; InputNotFoundError, a FileNotFoundError, for a missing file)
    when the input cannot be read or used, PasswordError, LimitError,
    OutputError (an OSError) when the output cannot be written: all
    BriselError, whose str() is the library's message. OSError when the
    library cannot be loaded.
    """
    call = _settings(**settings)
    if isinstance(input, (list, tuple)):
        return _nup_files([_path_text(p, "input") for p in input], output, call)
    input_path, data = _input_data(input)
    output_path = None
    if output is not None and isinstance(output, (str, os.PathLike)):
        output_path = _path_text(output, "output")
    elif output is not None and not hasattr(output, "write"):
        raise TypeError("output must be None, a path or a binary file object, not "
                        f"{type(output).__name__}")
    lib = _library()
    _check_system_paper(lib, call)
    if input_path is not None and output_path is not None:
        if not lib.brisel_nup(os.fsencode(input_path), os.fsencode(output_path),
                              ctypes.byref(call.options)):
            raise _failure(lib, call, [input_path], output_path)
        return _report(lib, call)
    if data is None:
        assert input_path is not None
        # Read here, but refused settings are still named before any file.
        if not lib.brisel_options_check(ctypes.byref(call.options)):
            raise _failure(lib, call, [], None)
        data = _read_input(input_path)
    result, report = _nup_memory(lib, call, data)
    if output is None:
        return result
    if output_path is not None:
        _write_output(output_path, result)
    else:
        output.write(result)  # type: ignore[union-attr]
    return report


# Batches.


def _nup_one(input_path: str, output_path: str, settings: Dict[str, Any]) -> Report:
    """One input of a batch: its report, with the failure in it rather than
    raised."""
    try:
        report = nup(input_path, output_path, **settings)
    except BriselError as e:
        report = Report(error=e)
    return dataclasses.replace(report, input=input_path, output=output_path)


def _batch_outputs(inputs: Sequence[str], output_dir: str) -> List[str]:
    outputs = [os.path.join(output_dir, os.path.basename(path)) for path in inputs]
    seen: Dict[str, str] = {}
    for path, out in zip(inputs, outputs):
        if not os.path.basename(path):
            raise OptionsError(f"nup_many: the input {path!r} names no file")
        if out in seen:
            raise OptionsError(f"nup_many: {seen[out]!r} and {path!r} would both be written to "
                               f"{out!r}")
        seen[out] = path
        if os.path.exists(out) and os.path.exists(path) and os.path.samefile(out, path):
            raise OptionsError(f"nup_many: the output for {path!r} would replace it: "
                               "choose another output_dir")
    return outputs


def nup_many(inputs: Iterable[PathLike], output_dir: PathLike, jobs: Optional[int] = None,
             client: Any = None, **settings: Any) -> List[Report]:
    """Runs nup on each input path with the same settings, writing each
    output into output_dir under its input's file name, and returns the
    reports in the order of the inputs. It raises for no input's failure: a
    failed input's report has ok False and its error.

    jobs:   how many run at once on threads in this process (default: the
            cores).
    client: a dask.distributed Client: the inputs are run on its cluster's
            workers instead, which must have brisel installed and reach the
            paths (a shared file system when they are other machines).
            The paper left unset is this machine's system paper, on every
            worker alike.

    Raises OptionsError before any work when the settings are refused or
    two inputs would go to the same output, or an output would replace its
    input.
    """
    paths = [_path_text(p, "input") for p in inputs]
    if jobs is not None:
        jobs = _count_arg("jobs", jobs, 1, _INT_MAX)
    directory = _path_text(output_dir, "output_dir")
    # Refused settings raise here, before any work.
    call = _settings(**settings)
    lib = _library()
    _check_system_paper(lib, call)
    if not lib.brisel_options_check(ctypes.byref(call.options)):
        raise _failure(lib, call, [], None)
    outputs = _batch_outputs(paths, directory)
    # The caller's system paper, not each worker machine's.
    if settings.get("paper") is None:
        settings = dict(settings, paper=system_paper())
    os.makedirs(directory, exist_ok=True)
    if client is not None:
        work = functools.partial(_nup_one, settings=settings)
        futures = client.map(work, paths, outputs, pure=False)
        return list(client.gather(futures))
    workers = jobs or os.cpu_count() or 1
    # The inputs run at once share the cores: each takes its part of them.
    if settings.get("threads") is None:
        settings = dict(settings, threads=max(1, (os.cpu_count() or 1) // workers))
    work = functools.partial(_nup_one, settings=settings)
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(work, paths, outputs))
