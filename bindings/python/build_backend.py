"""The build backend of the binding, for pip (PEP 517 and PEP 660), standard
library only, so that pip builds it without a package index.

A wheel holds the package brisel (src/brisel) and a libbrisel.so.0 built
with CMake from the C++ sources: those of the repository around this folder,
or those a source archive carries in csrc/. It is a platform wheel: the
library is built for this machine. An editable install builds the library
into src/brisel and points Python at src.

CMake and a C++20 compiler must be on PATH (CMAKE names another cmake);
BRISEL_BUILD_JOBS sets how many compile at once (default: the cores).
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

if sys.version_info >= (3, 11):
    import tomllib
else:
    import tomli as tomllib

__all__ = ["build_wheel", "build_sdist", "build_editable", "prepare_metadata_for_build_wheel",
           "prepare_metadata_for_build_editable"]

HERE = Path(__file__).resolve().parent
PACKAGE = HERE / "src" / "brisel"
LIBRARY = "libbrisel.so.0"
# What a source archive carries of the repository, under csrc/: what CMake
# reads to configure and build the library.
SOURCE_ENTRIES = ("CMakeLists.txt", "LICENSE", "cmake", "include", "src", "tools", "examples",
                  "bench", "man")


def _project() -> Dict[str, Any]:
    with open(HERE / "pyproject.toml", "rb") as f:
        project: Dict[str, Any] = tomllib.load(f)["project"]
    return project


def _source_tree() -> Path:
    for candidate in (HERE / "csrc", HERE.parent.parent):
        if (candidate / "CMakeLists.txt").is_file() and (candidate / "include" / "brisel.h").is_file():
            return candidate
    raise RuntimeError(f"brisel: no C++ sources found beside {HERE} (csrc/ or ../..)")


def _run(command: List[str]) -> None:
    print("brisel:", " ".join(command), file=sys.stderr)
    try:
        subprocess.run(command, check=True, stdout=sys.stderr)
    except FileNotFoundError:
        raise RuntimeError(f"brisel: building libbrisel needs CMake and a C++20 compiler, and "
                           f"{command[0]} is not found (Debian: cmake g++ make)") from None


def _build_library(into: Path) -> None:
    """Builds libbrisel.so.0 from the sources and copies it to into."""
    cmake = os.environ.get("CMAKE", "cmake")
    jobs = os.environ.get("BRISEL_BUILD_JOBS") or str(os.cpu_count() or 1)
    with tempfile.TemporaryDirectory(prefix="brisel-build-") as build:
        _run([cmake, "-S", str(_source_tree()), "-B", build, "-DCMAKE_BUILD_TYPE=Release",
              "-DBRISEL_TESTS=OFF"])
        _run([cmake, "--build", build, "--target", "brisel", "--parallel", jobs])
        # The file itself, under the name the module loads (the SONAME).
        shutil.copyfile(os.path.realpath(os.path.join(build, LIBRARY)), into)


def _metadata(project: Dict[str, Any]) -> str:
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
        f"License: {project['license']['text']}",
        f"Requires-Python: {project['requires-python']}",
    ]
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    lines += [f"Provides-Extra: {extra}" for extra in project.get("optional-dependencies", {})]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines += [f"Requires-Dist: {r}; extra == \"{extra}\"" for r in requirements]
    return "\n".join(lines) + "\n"


def _platform_tag() -> str:
    return sysconfig.get_platform().replace("-", "_").replace(".", "_")


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _licence() -> bytes:
    return (_source_tree() / "LICENSE").read_bytes()


def _write_wheel(wheel_directory: str, files: Dict[str, bytes], tag: str) -> str:
    project = _project()
    name, version = project["name"], project["version"]
    dist_info = f"{name}-{version}.dist-info"
    files = dict(files)
    files[f"{dist_info}/METADATA"] = _metadata(project).encode("utf-8")
    files[f"{dist_info}/LICENSE"] = _licence()
    files[f"{dist_info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: brisel build_backend\nRoot-Is-Purelib: false\n"
        f"Tag: {tag}\n").encode("utf-8")
    record = [_record_line(n, data) for n, data in files.items()] + [f"{dist_info}/RECORD,,"]
    files[f"{dist_info}/RECORD"] = ("\n".join(record) + "\n").encode("utf-8")
    wheel = f"{name}-{version}-{tag}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel), "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in files.items():
            info = zipfile.ZipInfo(n, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            # The library keeps its execute bits when pip unpacks it.
            info.external_attr = (0o755 if n.endswith(LIBRARY) else 0o644) << 16
            z.writestr(info, data)
    return wheel


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[Dict[str, Any]] = None) -> str:
    """Writes the .dist-info folder pip reads before it builds, without
    building the library."""
    project = _project()
    dist_info = f"{project['name']}-{project['version']}.dist-info"
    folder = Path(metadata_directory) / dist_info
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "METADATA").write_text(_metadata(project), encoding="utf-8")
    return dist_info


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def _package_files() -> Dict[str, bytes]:
    return {f"brisel/{p.name}": p.read_bytes() for p in sorted(PACKAGE.iterdir())
            if p.is_file() and p.suffix in (".py", ".typed")}


def build_wheel(wheel_directory: str, config_settings: Optional[Dict[str, Any]] = None,
                metadata_directory: Optional[str] = None) -> str:
    """Builds the library, writes the wheel into wheel_directory and returns
    its file name."""
    files = _package_files()
    with tempfile.TemporaryDirectory() as work:
        library = Path(work) / LIBRARY
        _build_library(library)
        files[f"brisel/{LIBRARY}"] = library.read_bytes()
    # Any Python 3 on this platform: the module reaches the library through
    # ctypes, not Python's C interface.
    return _write_wheel(wheel_directory, files, f"py3-none-{_platform_tag()}")


def build_editable(wheel_directory: str, config_settings: Optional[Dict[str, Any]] = None,
                   metadata_directory: Optional[str] = None) -> str:
    """Builds the library into src/brisel and writes a wheel that puts src
    on Python's path, so that edits to the module take effect at once."""
    _build_library(PACKAGE / LIBRARY)
    files = {"brisel-editable.pth": (str(PACKAGE.parent) + "\n").encode("utf-8")}
    return _write_wheel(wheel_directory, files, f"py3-none-{_platform_tag()}")


def _tar_entries() -> List[Tuple[Path, str]]:
    entries = [(HERE / name, name) for name in ("pyproject.toml", "build_backend.py")]
    entries += [(p, f"src/brisel/{p.name}") for p in sorted(PACKAGE.iterdir())
                if p.is_file() and p.suffix in (".py", ".typed")]
    source = _source_tree()
    entries += [(source / name, f"csrc/{name}") for name in SOURCE_ENTRIES]
    return entries


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    """Writes the source archive, with the library's sources, into
    sdist_directory and returns its file name."""
    project = _project()
    base = f"{project['name']}-{project['version']}"

    def clean(info: tarfile.TarInfo) -> Optional[tarfile.TarInfo]:
        if "__pycache__" in info.name:
            return None
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        return info

    with tarfile.open(os.path.join(sdist_directory, base + ".tar.gz"), "w:gz") as tar:
        for path, name in _tar_entries():
            tar.add(path, arcname=f"{base}/{name}", filter=clean)
        pkg_info = _metadata(project).encode("utf-8")
        entry = tarfile.TarInfo(f"{base}/PKG-INFO")
        entry.size = len(pkg_info)
        tar.addfile(entry, io.BytesIO(pkg_info))
    return base + ".tar.gz"
