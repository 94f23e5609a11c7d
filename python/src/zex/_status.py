# SPDX-License-Identifier: MIT
"""The exit statuses of python -m zex, one table for every command."""

EXIT_OK = 0  # every member sound
EXIT_MEMBERS = 1  # a member failed its check or was skipped
EXIT_USAGE = 2  # the command line is wrong
EXIT_ARCHIVE = 3  # an archive cannot be read, or the scan's process pool or Dask cluster failed
EXIT_WRITE = 4  # an output cannot be written
EXIT_INTERRUPTED = 130  # interrupted (Ctrl-C)
