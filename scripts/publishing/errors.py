"""How every part of publishing ends on a refusal: one line on stderr, exit status 1."""

from __future__ import annotations

import sys
from typing import NoReturn


def fail(message: str) -> NoReturn:
    print(f"publish: {message}", file=sys.stderr)
    sys.exit(1)


def note(message: str) -> None:
    print(f"publish: note: {message}", file=sys.stderr)
