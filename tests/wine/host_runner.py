#!/usr/bin/env python3
"""Runs one Windows test executable under Wine and serves its host commands.

    host_runner.py LOADER TEST.exe [ARGS...]

A Windows test sometimes needs the host: unzip to check an archive, or a diskette put into
drive A: by relinking the prefix's dosdevices entry. The test never starts a host program
itself (a Unix program spawned from inside a Wine process, talking back over Winsock, is
timing-dependent under Wine's 32-bit side). It writes a request line to its standard error
instead, and this runner, outside Wine, runs the command with bash and answers on the test's
standard input:

    request (test -> runner, on stderr):  "\\x1b[host] " HEX(shell command) "\\n"
    reply   (runner -> test, on stdin):   DECIMAL(length) "\\n" followed by that many bytes of
                                          the command's output (stdout and stderr together)

Every other line of the test's output is passed through. The runner ends with the test's exit
code; when the test process ends without a verdict for the test that was running, it says so
and names that test, so a process that dies never looks like a silent exit.
"""
import os
import re
import subprocess
import sys
import threading

REQUEST = b"\x1b[host] "
RUN = re.compile(rb"^\[ RUN      \] (\S+)")
VERDICT = re.compile(rb"^\[ +(OK|FAILED|SKIPPED) +\] (\S+)")


def serve_requests(test, stderr_out):
    for line in iter(test.stderr.readline, b""):
        if not line.startswith(REQUEST):
            stderr_out.write(line)
            stderr_out.flush()
            continue
        command = bytes.fromhex(line[len(REQUEST):].strip().decode("ascii")).decode("utf-8", "surrogateescape")
        done = subprocess.run(["/bin/bash", "-c", command], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            test.stdin.write(b"%d\n" % len(done.stdout) + done.stdout)
            test.stdin.flush()
        except BrokenPipeError:
            return


def pass_output(test, stdout_out, running):
    for line in iter(test.stdout.readline, b""):
        stdout_out.write(line)
        stdout_out.flush()
        m = RUN.match(line)
        if m:
            running[0] = m.group(1)
            continue
        m = VERDICT.match(line)
        if m and m.group(2) == running[0]:
            running[0] = None


def main(argv):
    if len(argv) < 3:
        sys.stderr.write("usage: host_runner.py LOADER TEST.exe [ARGS...]\n")
        return 2
    env = dict(os.environ, COBALTKEEP_HOST_CHANNEL="1")
    test = subprocess.Popen(argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    running = [None]
    readers = [threading.Thread(target=serve_requests, args=(test, sys.stderr.buffer), daemon=True),
               threading.Thread(target=pass_output, args=(test, sys.stdout.buffer, running), daemon=True)]
    for r in readers:
        r.start()
    rc = test.wait()
    # A Windows process the test started may still hold the pipes; what the test wrote is in
    # them already, so the readers get a bounded time to pass it on.
    for r in readers:
        r.join(timeout=10)
    if running[0] is not None:
        sys.stdout.write("\nhost_runner: the test process ended with exit code %d during %s, "
                         "before its verdict; its output is above\n" % (rc, running[0].decode(errors="replace")))
        sys.stdout.flush()
        return rc if rc != 0 else 1
    return rc


if __name__ == "__main__":
    sys.exit(main(sys.argv))
