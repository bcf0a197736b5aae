# SPDX-License-Identifier: MIT
"""vidid serve as operations teams run it: the service manager's side of the
notify socket (readiness, the watchdog, the status line) against a stand-in
driver that holds a call on command; a real Prometheus scraping /metrics
while clients read and the controller drops off the line; and the systemd
unit of docs/gateway.md checked by systemd-analyze."""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from harness import (DB5, PATIENCE, Gateway, Simulator, exception_code, preset, registers)

STANDIN = os.environ.get("VIDID_STANDIN", "")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The smallest time-out and the fastest line the driver takes: the watchdog's
# bound for a held call is then about half a minute, not two.
FAST_LINE = ["--timeout", "10ms", "--baud", "57600"]
ATTEMPTS = 5  # the driver's, at one read or write


class NotifySocket:
    """The service manager's end of NOTIFY_SOCKET: a datagram socket of our own,
    read all the time on a thread, as a manager does (a full socket would hold
    the gateway's sender)."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.settimeout(0.2)
        self.messages = []
        self._changed = threading.Condition()
        self._closed = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while not self._closed:
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            message = dict(line.split("=", 1) for line in data.decode().split("\n") if "=" in line)
            with self._changed:
                self.messages.append(message)
                self._changed.notify_all()

    def mark(self):
        with self._changed:
            return len(self.messages)

    def wait_for(self, key, value=None, after=0, timeout=PATIENCE):
        """The first message from number `after` on that assigns key (the value)."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for message in self.messages[after:]:
                    if key in message and (value is None or message[key] == value):
                        return message
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no %s from the gateway within %.0f s; got %s" %
                                         (key, timeout, self.messages[-5:]))
                self._changed.wait(left)

    def during(self, seconds):
        """Every message that came within this time from now."""
        start = self.mark()
        time.sleep(seconds)
        with self._changed:
            return self.messages[start:]

    def close(self):
        self._closed = True
        self._thread.join(PATIENCE)
        self.sock.close()


class Directory(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="vidid-operations-")
        self.addCleanup(shutil.rmtree, self.directory, True)

    def start_gateway(self, *options, **keywords):
        gateway = Gateway(self.directory, *options, **keywords)
        self.addCleanup(gateway.stop)
        return gateway


@unittest.skipUnless(os.access(STANDIN, os.R_OK), "VIDID_STANDIN names no stand-in driver")
class Readiness(Directory):
    def test_ready_after_the_listener_and_cold_start_and_the_watchdog_only_while_lines_progress(self):
        manager = NotifySocket(self.directory)
        self.addCleanup(manager.close)
        hold = os.path.join(self.directory, "hold")
        open(hold, "w").close()
        gateway = self.start_gateway(
            "--library", STANDIN, *FAST_LINE, port="standin",
            env={"NOTIFY_SOCKET": manager.path, "WATCHDOG_USEC": "1000000",
                 "VIDID_STANDIN_HOLD": hold})
        # The listener accepts, but ColdStart is held: not ready yet.
        self.assertEqual(manager.during(1.5), [], "a message while ColdStart was held")
        os.unlink(hold)
        ready = manager.wait_for("READY")
        self.assertEqual(ready["READY"], "1")
        self.assertIn("1 line: 1 up", ready.get("STATUS", ""))
        client = gateway.client()
        self.addCleanup(client.close)
        self.assertEqual(registers(client.read_holding_registers(DB5 + 3, 2, slave=1)),
                         [DB5 + 3, DB5 + 4], "the stand-in's words")

        # While the line works, the watchdog is fed at half its interval.
        fed = [m for m in manager.during(3.0) if m.get("WATCHDOG") == "1"]
        self.assertGreaterEqual(len(fed), 3, "WATCHDOG=1 while the line works")

        # A read held in the driver: once the line's bound is over, no more.
        open(hold, "w").close()
        answers = []
        patient = gateway.client(timeout=150)  # waits out the held call
        self.addCleanup(patient.close)
        reader = threading.Thread(
            target=lambda: answers.append(patient.read_holding_registers(DB5, 1, slave=1)))
        reader.start()
        stuck = gateway.err.wait_for(r"line standin has shown no progress for longer than its "
                                     r"longest operation \((\d+) s\)", timeout=120)
        self.assertLess(int(stuck.group(1)), 60, "the bound of a 57600-baud line at 10 ms")
        manager.during(0.6)  # a feed on its way when the line was found stuck
        held = manager.during(3.0)
        self.assertEqual([m for m in held if "WATCHDOG" in m], [], "fed while a call was held")
        self.assertTrue(any("no progress on standin" in m.get("STATUS", "") for m in
                            manager.messages), "the status line names the stuck line")

        # The call returns: the line shows progress and the feed comes back.
        mark = manager.mark()
        os.unlink(hold)
        manager.wait_for("WATCHDOG", value="1", after=mark)
        gateway.err.wait_for(r"every line shows progress again")
        reader.join(PATIENCE)
        self.assertEqual(registers(answers[0]), [DB5])


    def test_a_metrics_address_that_cannot_be_taken_ends_the_gateway_at_once(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            gateway = self.start_gateway("--library", STANDIN, "--metrics", str(port),
                                         port="standin")
            self.assertEqual(gateway.process.wait(timeout=PATIENCE), 2)
        self.assertIn("cannot listen for metrics on 127.0.0.1:%d" % port, gateway.err.text())


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class Prometheus:
    """A real Prometheus on loopback, scraping the gateway's /metrics every second."""

    def __init__(self, directory, target):
        config = os.path.join(directory, "prometheus.yml")
        with open(config, "w") as file:
            file.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                       "scrape_configs:\n  - job_name: vidid\n    static_configs:\n"
                       "      - targets: ['%s']\n" % target)
        self.port = free_port()
        self.log = open(os.path.join(directory, "prometheus.log"), "w")
        self.process = subprocess.Popen(
            [shutil.which("prometheus"), "--config.file=" + config,
             "--storage.tsdb.path=" + os.path.join(directory, "tsdb"),
             "--web.listen-address=127.0.0.1:%d" % self.port], stdout=self.log,
            stderr=subprocess.STDOUT, cwd=directory)

    def query(self, expression):
        """The value of an instant query that gives one number; None when it gives none."""
        url = "http://127.0.0.1:%d/api/v1/query?query=%s" % (
            self.port, urllib.request.quote(expression))
        try:
            with urllib.request.urlopen(url, timeout=5) as answer:
                body = json.load(answer)
        except (urllib.error.URLError, ConnectionError):
            return None
        result = body["data"]["result"]
        return float(result[0]["value"][1]) if result else None

    def wait_for(self, expression, expected, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        value = None
        while time.monotonic() < deadline:
            value = self.query(expression)
            if value == expected:
                return value
            time.sleep(0.5)
        raise AssertionError("Prometheus: %s is %s, not %s, within %.0f s" %
                             (expression, value, expected, timeout))

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def http_status(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as answer:
            return answer.status, json.load(answer)
    except urllib.error.HTTPError as error:
        return error.code, json.load(error)


class Clients:
    """Clients reading on threads of their own, counting answers and exceptions by code."""

    def __init__(self, gateway, count, test):
        self.running = threading.Event()
        self.running.set()
        self.ended = threading.Event()
        self.lock = threading.Lock()
        self.requests = 0
        self.codes = {}
        self.idle = threading.Semaphore(0)
        self.clients = [gateway.client(timeout=PATIENCE) for _ in range(count)]
        for client in self.clients:
            test.addCleanup(client.close)
        self.threads = [threading.Thread(target=self._read, args=(n, c))
                        for n, c in enumerate(self.clients)]
        for thread in self.threads:
            thread.start()

    def _read(self, number, client):
        turn = 0
        while not self.ended.is_set():
            if not self.running.is_set():
                self.idle.release()
                self.running.wait()
                continue
            turn += 1
            # Every seventh read asks for DB 9, which the controller lacks.
            register = 9 * 256 if turn % 7 == 0 else DB5 + (number * 10 + turn) % 200
            code = exception_code(client.read_holding_registers(register, 3, slave=1))
            with self.lock:
                self.requests += 1
                if code is not None:
                    self.codes[code] = self.codes.get(code, 0) + 1
            if code is not None:
                time.sleep(0.05)  # a lost line answers at once: no need to spin

    def pause(self):
        """Holds every client between two requests."""
        self.running.clear()
        for _ in self.threads:
            self.idle.acquire(timeout=PATIENCE)

    def resume(self):
        self.running.set()

    def finish(self):
        self.ended.set()
        self.running.set()
        for thread in self.threads:
            thread.join(PATIENCE)


class Scraped(Directory):
    def test_prometheus_counts_what_the_simulator_and_the_clients_counted(self):
        sim = Simulator(self.directory, *preset({DB5: 1111}))
        self.addCleanup(sim.stop)
        gateway = self.start_gateway("--timeout", "30ms", "--metrics", "0")
        metrics = gateway.err.wait_for(r"metrics on http://(127\.0\.0\.1:\d+)/metrics").group(1)
        prometheus = Prometheus(self.directory, metrics)
        self.addCleanup(prometheus.stop)
        prometheus.wait_for('up{job="vidid"}', 1.0)

        clients = Clients(gateway, 4, self)
        self.addCleanup(clients.finish)
        time.sleep(2)
        # Off the line and back between two requests, so that no dialogue is
        # cut: then the controller's count and the gateway's agree exactly.
        clients.pause()
        sim.set_off_line(True)
        clients.resume()
        gateway.err.wait_for(r"line lost \(3 failed operations in a row")
        status, body = http_status("http://%s/health" % metrics)
        self.assertEqual(status, 503)
        self.assertIn(body["down"][0]["state"], ("lost", "trial"), "reopened meanwhile: trial")
        clients.pause()
        sim.set_off_line(False)
        clients.resume()
        gateway.err.wait_for(r"line back")
        time.sleep(2)
        clients.finish()
        self.assertEqual(http_status("http://%s/health" % metrics)[0], 200)

        counted = sim.counters()
        of = 'job="vidid"'
        # The last scrape has everything once it has every request.
        prometheus.wait_for("sum(vidid_modbus_requests_total{%s})" % of, float(clients.requests))
        value = prometheus.query
        self.assertEqual(value('vidid_line_operations_total{%s,kind="read",result="done"}' % of),
                         counted["reads"], "reads the controller answered")
        # The controller answers each of the driver's attempts at a DB it lacks;
        # a read of such a DB that the simulator's going off the line cut short
        # counts its first answers on the controller's side only.
        lacking = ATTEMPTS * value('vidid_line_failures_total{%s,cause="no_such_db"}' % of)
        self.assertGreaterEqual(counted["unknown-dbs"], lacking, "DBs the controller said it lacks")
        self.assertLess(counted["unknown-dbs"] - lacking, 2 * ATTEMPTS,
                        "DBs the controller said it lacks, beyond a cut read each way")
        self.assertGreater(value('vidid_line_failures_total{%s,cause="no_answer"}' % of), 0)
        for code in (0x02, 0x0A, 0x0B):
            self.assertGreater(clients.codes.get(code, 0), 0, "exception %02X" % code)
        self.assertEqual(value('sum(vidid_modbus_requests_total{%s,exception!="none"})' % of),
                         sum(clients.codes.values()), "exceptions the clients got")
        for code, times in clients.codes.items():
            self.assertEqual(value('vidid_modbus_requests_total{%s,function="3",exception="%02X"}'
                                   % (of, code)), times, "exception %02X" % code)
        self.assertEqual(value('vidid_modbus_connections{%s}' % of), 4)
        self.assertEqual(value('vidid_line_state{%s,state="up"}' % of), 1)
        closes = value('vidid_line_port_calls_total{%s,call="close",result="done"}' % of)
        self.assertGreaterEqual(closes, 1, "the lost line's port was closed")
        self.assertEqual(value('vidid_line_port_calls_total{%s,call="reopen",result="done"}' % of),
                         closes, "and reopened as often, as it is up again")
        self.assertGreater(value('vidid_line_busy_seconds_total{%s}' % of), 0)
        self.assertEqual(value('vidid_line_operation_seconds_count{%s,kind="read"}' % of),
                         value('sum(vidid_line_operations_total{%s,kind="read"})' % of))


def unit_of_the_guide():
    """The systemd unit docs/gateway.md shows, as its one ```ini block."""
    with open(os.path.join(SOURCE, "docs", "gateway.md")) as guide:
        text = guide.read()
    blocks = re.findall(r"^```ini\n(.*?)^```", text, re.M | re.S)
    if len(blocks) != 1:
        raise AssertionError("docs/gateway.md has %d ini blocks, not the unit's one" % len(blocks))
    return blocks[0]


class SystemdUnit(Directory):
    def test_the_guides_unit_passes_systemd_analyze_verify(self):
        unit = unit_of_the_guide()
        for setting in ("Type=notify", "WatchdogSec=", "NotifyAccess=main", "StateDirectory=",
                        "ProtectSystem=strict", "NoNewPrivileges=yes", "PrivateTmp=yes",
                        "SupplementaryGroups=dialout"):
            self.assertIn(setting, unit)
        for setting in ("PrivateDevices=yes", "RestrictRealtime=yes"):
            self.assertNotIn(setting, unit, "it would take the serial port or the priority")
        # systemd-analyze wants the program to exist: this build's vidid stands in.
        program = re.search(r"^ExecStart=(\S+)", unit, re.M).group(1)
        path = os.path.join(self.directory, "vidid-serve.service")
        with open(path, "w") as file:
            file.write(unit.replace("ExecStart=" + program, "ExecStart=" + os.environ["VIDID"]))
        done = subprocess.run(["systemd-analyze", "verify", "--man=no", path],
                              capture_output=True, text=True, timeout=PATIENCE)
        remarks = [line for line in (done.stdout + done.stderr).splitlines()
                   if "vidid-serve.service" in line]
        self.assertEqual((done.returncode, remarks), (0, []), done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
