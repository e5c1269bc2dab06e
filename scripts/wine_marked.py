#!/usr/bin/env python3
"""Runs a Windows program under wine so that a pass is told from a vanished
wineserver: when the wineserver goes away, every wine process of its prefix
ends at once with status 0 and no output, so a status of 0 alone proves
nothing. The program runs under wine_marked.exe (built here from
wine_marked.c with the cross compiler, once), which prints a closing mark
with the program's status once the program has ended; the mark dies with
the wineserver. A run whose output lacks the mark fails.

Usage: wine_marked.py PROGRAM [ARGS...]
  PROGRAM  a Unix path of a Windows program, or a name wine finds itself
           (regsvr32, reg, winecfg, cmd)
Standard input and standard error pass through; standard output passes
through less the mark. The exit status is the program's (its low 8 bits,
1 where those are 0 but the status is not), or 125 with a message on
standard error when the mark is missing. WINEPREFIX and the rest of wine's
environment are used as they are.

As a module: run(ARGS, stdin=..., timeout=...) gives a CompletedProcess
with both outputs captured (the mark taken off), or raises Vanished.
"""
import os
import re
import select
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MARK = b"wine_marked: end "
_MARK_LINE = re.compile(re.escape(MARK) + rb"(\d+)\r?\n")
VANISHED_STATUS = 125


class Vanished(RuntimeError):
    """The program's run ended without its closing mark."""


def windows_name(program):
    """A Unix path as wine's drive Z: names it; a bare name as it is."""
    if "/" not in program:
        return program
    return "Z:" + os.path.abspath(program).replace("/", "\\")


def wrapper():
    """wine_marked.exe, built when missing or older than its source."""
    source = os.path.join(HERE, "wine_marked.c")
    exe = os.path.join(ROOT, "build", "wine_marked", "wine_marked.exe")
    if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(source):
        os.makedirs(os.path.dirname(exe), exist_ok=True)
        part = "%s.%d" % (exe, os.getpid())
        subprocess.run(["i686-w64-mingw32-gcc", "-O1", "-Wall", "-o", part, source], check=True)
        os.replace(part, exe)  # whole, even when several runs build it at once
    return exe


def command(args):
    """The wine command that runs ARGS, then prints the mark."""
    return ["wine", wrapper(), windows_name(args[0])] + list(args[1:])


class _Output:
    """Standard output less the mark: everything is passed on at once but a
    tail that may be the mark's beginning, held until it is told apart."""

    def __init__(self, sink):
        self.sink, self.held, self.status = sink, b"", None

    def _could_be_mark(self, tail):
        if len(tail) <= len(MARK):
            return MARK.startswith(tail)
        return tail.startswith(MARK) and re.fullmatch(rb"\d*\r?", tail[len(MARK):]) is not None

    def write(self, data):
        self.held += data
        while self.held:
            found = _MARK_LINE.search(self.held) if self.status is None else None
            if found:
                self.sink(self.held[:found.start()])
                self.status = int(found.group(1))
                self.held = self.held[found.end():]
                continue
            # The longest tail that may still become the mark stays held.
            keep = 0
            for start in range(max(0, len(self.held) - len(MARK) - 16), len(self.held)):
                if self.status is None and self._could_be_mark(self.held[start:]):
                    keep = len(self.held) - start
                    break
            self.sink(self.held[:len(self.held) - keep])
            self.held = self.held[len(self.held) - keep:]
            break

    def close(self):
        self.sink(self.held)
        self.held = b""


def _server_folder():
    """The name of the folder that the prefix's wineserver works in; None
    while the prefix is not there (the run's first steps make it)."""
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    try:
        st = os.stat(prefix)
    except OSError:
        return None
    return "server-%x-%x" % (st.st_dev, st.st_ino)


def _servers(folder):
    """The process ids of the wineservers working in FOLDER."""
    found = set()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid) as f:
                if not f.read().startswith("wineserver"):
                    continue
            if os.path.basename(os.readlink("/proc/%s/cwd" % pid)) == folder:
                found.add(int(pid))
        except OSError:
            pass
    return found


def _alive(pid):
    return os.path.exists("/proc/%d" % pid)


def _pump(process, readers, deadline):
    """Copies the process's pipes to their readers until it has ended. Not
    to the pipes' end: wine's helper processes, when a run starts them,
    inherit its pipes and hold them open long after it. What the process
    wrote before it ended is in the pipes by then. A process that waits
    while its wineserver goes away may never wake: once the wineserver seen
    at the start is gone, the process gets a second to end, then is ended."""
    open_fds = dict(readers)
    servers, looked, gone = set(), 0.0, None
    while open_fds:
        now = time.monotonic()
        if deadline is not None and now > deadline:
            process.kill()
            process.wait()
            raise subprocess.TimeoutExpired(process.args, 0)
        if now - looked > 0.5:
            looked = now
            if not servers:
                folder = _server_folder()
                servers = _servers(folder) if folder else set()
            elif gone is None and not any(_alive(pid) for pid in servers):
                gone = now
        if gone is not None and now - gone > 1 and process.poll() is None:
            process.kill()
        ended = process.poll() is not None
        if ended:
            for fd in open_fds:
                os.set_blocking(fd, False)
        ready, _, _ = select.select(list(open_fds), [], [], 0 if ended else 0.05)
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except BlockingIOError:
                data = None
            if data:
                open_fds[fd](data)
            elif data == b"" or ended:
                del open_fds[fd]
        if ended and not ready:
            break
    process.wait()


def _vanished(args, returncode):
    return ("wine_marked: %s ended without its closing mark (status %d): the wineserver went away"
            % (os.path.basename(args[0]), returncode))


def _status(code):
    code &= 0xFFFFFFFF
    return code & 0xFF or (1 if code else 0)


def run(args, stdin=subprocess.DEVNULL, timeout=None, env=None):
    """Runs ARGS under wine with both outputs captured; raises Vanished when
    the closing mark is missing."""
    wine = command(args)
    out, err = [], []
    stdout = _Output(out.append)
    input_data = None
    if isinstance(stdin, bytes):
        input_data, stdin = stdin, subprocess.PIPE
    with subprocess.Popen(wine, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env) as p:
        try:
            if input_data is not None:
                p.stdin.write(input_data)
                p.stdin.close()
            deadline = None if timeout is None else time.monotonic() + timeout
            _pump(p, {p.stdout.fileno(): stdout.write, p.stderr.fileno(): err.append}, deadline)
        except BaseException:
            p.kill()
            raise
    stdout.close()
    if stdout.status is None:
        raise Vanished(_vanished(args, p.returncode))
    return subprocess.CompletedProcess(args, _status(stdout.status), b"".join(out), b"".join(err))


def main(args):
    if not args:
        sys.exit(__doc__)
    wine = command(args)
    sink = sys.stdout.buffer

    def write(data):
        sink.write(data)
        sink.flush()
    stdout = _Output(write)
    # Ended from outside (ctest's time limit): the program is ended too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    with subprocess.Popen(wine, stdout=subprocess.PIPE) as p:
        try:
            _pump(p, {p.stdout.fileno(): stdout.write}, None)
        except BaseException:
            p.kill()
            raise
    stdout.close()
    if stdout.status is None:
        print(_vanished(args, p.returncode), file=sys.stderr)
        return VANISHED_STATUS
    return _status(stdout.status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
