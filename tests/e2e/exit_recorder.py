#!/usr/bin/python3
"""Stands in for the program under the driver when VORLIN_E2E_EXIT_LOG is set
(scripts/soak.sh sets it): runs the program named by VORLIN_E2E_PROGRAM with the
same arguments and environment, and appends a line to the log when it ends by a
signal, which the driver would otherwise keep to itself. The quit signals are
passed on; the program is killed with this process."""

import ctypes
import os
import signal
import subprocess
import sys
import time

PR_SET_PDEATHSIG = 1


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def main():
    program = os.environ["VORLIN_E2E_PROGRAM"]
    log = os.environ["VORLIN_E2E_EXIT_LOG"]
    child = subprocess.Popen([program, *sys.argv[1:]], preexec_fn=die_with_parent, close_fds=False)
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, lambda number, _frame: child.send_signal(number))
    rc = child.wait()
    if rc < 0:
        name = signal.Signals(-rc).name
        with open(log, "a") as f:
            f.write(f"{time.strftime('%H:%M:%S')} {os.path.basename(program)} pid {child.pid} "
                    f"ended by {name} (test {os.environ.get('VORLIN_E2E_TEST', '?')})\n")
        sys.exit(128 - rc)
    sys.exit(rc)


if __name__ == "__main__":
    main()
