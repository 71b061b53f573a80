# SPDX-License-Identifier: Apache-2.0
"""The README's set-up line and its first two commands are what .ci/run
installs and runs first, so that CI runs what a new user runs."""

import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
# Lines continued with a backslash read as one.
readme = (root / "README.md").read_text(encoding="utf-8").replace("\\\n", " ")
ci = (root / ".ci" / "run").read_text(encoding="utf-8").replace("\\\n", " ")

setup = re.search(r"^ {4}apt-get install -y (.+)$", readme, re.M)
installed = re.search(r"^install_missing (.+)$", ci, re.M)
commands = re.findall(r"^ {4}(cmake --workflow --preset \w+)$", readme, re.M)[:2]
runs = re.findall(r"^(cmake --workflow --preset \w+)$", ci, re.M)[:2]

problems = []
if not setup or not installed or setup.group(1).split() != installed.group(1).split():
    problems.append("the README's set-up line does not name the packages .ci/run installs first")
if len(commands) != 2 or commands != runs:
    problems.append(f"the README's commands {commands} are not the first that .ci/run runs {runs}")
for problem in problems:
    print("readme test:", problem, file=sys.stderr)
sys.exit(1 if problems else 0)
