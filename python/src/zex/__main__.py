# SPDX-License-Identifier: MIT
"""python -m zex: list, test, extract and scan old ZIP archives (see zex._cli)."""

import sys

from ._cli import main

if __name__ == "__main__":
    sys.exit(main())
