# SPDX-License-Identifier: MIT
"""The gateway as integrators run it: vidid-sim on a pty, `vidid serve` on it
in a working directory of its own, and real Modbus TCP clients (mbpoll and
pymodbus) on loopback. Every wait has a deadline; every process started here
is ended here."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from pymodbus.client import ModbusTcpClient

def _program(variable):
    path = os.environ.get(variable, "")
    if not os.access(path, os.X_OK):
        raise SystemExit("gateway tests: %s must name the built program (got %r); ctest sets it"
                         % (variable, path))
    return path


VIDID = _program("VIDID")
SIM = _program("VIDID_SIM")
MBPOLL = shutil.which("mbpoll")
if MBPOLL is None:
    raise SystemExit("gateway tests: mbpoll is not installed (bash scripts/deps.sh installs it)")

PATIENCE = 30.0  # seconds; generous, since other builds share the machine

# DB 5 at 0x0200 and DB 6 at 0x0400: adjacent in the register map (5 x 256 = 1280).
DB5, DB6 = 5 * 256, 6 * 256
SIM_SETUP = ["--db", "5=0x0200", "--db", "6=0x0400", "--db", "16=0x1000"]


def preset(register_values):
    """--set options storing register values at their DB's addresses."""
    starts = {5: 0x0200, 6: 0x0400, 16: 0x1000}
    options = []
    for register, value in register_values.items():
        db, word = divmod(register, 256)
        options += ["--set", "0x%04X=%d" % (starts[db] + 2 * word, value)]
    return options


class Lines:
    """The lines a stream brings, collected on a thread of their own."""

    def __init__(self, stream):
        self.seen = []
        self._ended = False
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self._changed:
                self.seen.append(raw.decode(errors="replace").rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def wait_for(self, pattern, timeout=PATIENCE, after=0):
        """The first line from number `after` on that matches, as a match object."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        index = after
        with self._changed:
            while True:
                while index < len(self.seen):
                    found = regex.search(self.seen[index])
                    index += 1
                    if found:
                        return found
                left = deadline - time.monotonic()
                if self._ended or left <= 0:
                    raise AssertionError("no line matching %r %s; got:\n%s" % (
                        pattern, "before the end" if self._ended else
                        "within %.0f s" % timeout, "\n".join(self.seen)))
                self._changed.wait(left)

    def text(self):
        with self._changed:
            return "\n".join(self.seen)

    def finish(self):
        """Every line, once the stream has ended."""
        self._thread.join(timeout=PATIENCE)
        return self.text()


class Simulator:
    """vidid-sim, reached by the gateway as ./line (or ./link) in the directory."""

    def __init__(self, directory, *options, link="line"):
        self.process = subprocess.Popen(
            [SIM, "--link", os.path.join(directory, link), *SIM_SETUP, *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.out = Lines(self.process.stdout)
        self.out.wait_for(r"^/dev/")

    def counters(self):
        mark = len(self.out.seen)
        self.process.send_signal(signal.SIGUSR1)
        line = self.out.wait_for(r"^counters ", after=mark).string
        return {key: int(value) for key, value in re.findall(r"([a-z-]+)=(\d+)", line)}

    def set_off_line(self, off):
        mark = len(self.out.seen)
        self.process.send_signal(signal.SIGUSR2)
        state = self.out.wait_for(r"^(off|on)-line$", after=mark).group(1)
        if (state == "off") != off:
            raise AssertionError("the simulator's line state did not follow")

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()  # it ends with its standard input
            try:
                self.process.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.finish()
        self.process.stdout.close()


class Gateway:
    """`vidid serve` on ./line (or the lines of its --config), listening on a
    free loopback port."""

    def __init__(self, directory, *options, listen="127.0.0.1:0", port="./line", env=None):
        # port None: the options name the lines (--config).
        arguments = [VIDID, "serve", *(["--port", port] if port else []), *options]
        if "--summary" not in options:
            arguments += ["--summary", "0"]
        if listen is not None:
            arguments += ["--listen", listen]
        self.process = subprocess.Popen(arguments, cwd=directory, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        env=dict(os.environ, **(env or {})))
        self.err = Lines(self.process.stderr)
        try:
            found = self.err.wait_for(r"listening on (\S+):(\d+) |cannot listen")
        except AssertionError:
            self.stop()
            raise
        if found.group(0).startswith("cannot"):
            self.stop()
            raise OSError(found.string)
        self.host, self.port = found.group(1), int(found.group(2))

    def client(self, timeout=10.0):
        client = ModbusTcpClient("127.0.0.1", port=self.port, timeout=timeout, retries=0)
        if not client.connect():
            raise AssertionError("cannot connect to the gateway on port %d" % self.port)
        return client

    def connect_raw(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=PATIENCE)

    def stop(self, sig=signal.SIGTERM):
        """Signals the gateway and returns its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            status = self.process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = None
        errors = self.err.finish()
        self.process.stderr.close()
        # A gateway built with a sanitizer reports on stderr and goes on: a
        # report is a failure of the test that drove it there.
        if "Sanitizer" in errors:
            raise AssertionError("the gateway's sanitizer reported:\n" + errors)
        return status


def mbpoll(port, *arguments):
    """mbpoll once against the gateway, PDU addressing, a generous time-out."""
    return subprocess.run([MBPOLL, "-m", "tcp", "-p", str(port), "-0", "-1", "-o", "8",
                           *arguments], capture_output=True, text=True, timeout=PATIENCE)


def mbpoll_read(port, register, count, *options):
    """Registers read with mbpoll, as {register: value}."""
    done = mbpoll(port, "-t", "4:hex", "-r", str(register), "-c", str(count), *options,
                  "127.0.0.1")
    if done.returncode != 0:
        raise AssertionError("mbpoll failed (%d): %s" % (done.returncode, done.stderr))
    return {int(r): int(v, 16) for r, v in re.findall(r"^\[(\d+)\]:\s+(0x[0-9A-Fa-f]+)",
                                                       done.stdout, re.M)}


def registers(response):
    if response.isError():
        raise AssertionError("expected registers, got %s" % response)
    return list(response.registers)


def exception_code(response):
    """The exception code of an exception answer; None for a normal one."""
    if not response.isError():
        return None
    code = getattr(response, "exception_code", None)
    if code is None:
        raise AssertionError("expected an exception answer, got %s" % response)
    return code


class GatewayTest(unittest.TestCase):
    """A working directory, a simulator and a gateway, all ended afterwards."""

    sim_options = []
    gateway_options = []
    gateway_port = "./line"

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="vidid-gateway-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        self.sim = self.start_sim(*self.sim_options)
        self.gateway = self.start_gateway(*self.gateway_options, port=self.gateway_port)

    def start_sim(self, *options, link="line"):
        sim = Simulator(self.directory, *options, link=link)
        self.addCleanup(sim.stop)
        return sim

    def start_gateway(self, *options, **keywords):
        gateway = Gateway(self.directory, *options, **keywords)
        self.addCleanup(gateway.stop)
        return gateway

    def replace_gateway(self, *options, **keywords):
        """Another gateway on the same port, once this one has let go of it."""
        self.gateway.stop()
        self.gateway = self.start_gateway(*options, **keywords)
        return self.gateway

    def client(self, timeout=10.0):
        client = self.gateway.client(timeout)
        self.addCleanup(client.close)
        return client

    def line_reads(self):
        return self.sim.counters()["reads"]

    def line_writes(self):
        return self.sim.counters()["writes"]

    def line_operations(self):
        """Dialogues the controller took part in: every read or write starts with one."""
        return self.sim.counters()["db-queries"]
