# SPDX-License-Identifier: MIT
"""`vidid serve --config` with an [mqtt] table as integrators run it: vidid-sim
on a pty, the gateway scanning its tags and publishing them as a Sparkplug B
edge node to a mosquitto of the test's own, with Modbus TCP beside it."""

import os
import re
import signal
import subprocess
import threading
import unittest
import urllib.request

from pymodbus.client import ModbusTcpClient

import sparkplug as sp
from harness import PATIENCE, Fixture, free_port, wait_until

VIDID = os.environ.get("VIDID", "")
SIM = os.environ.get("VIDID_SIM", "")
for _path, _name in ((VIDID, "VIDID"), (SIM, "VIDID_SIM")):
    if not os.access(_path, os.X_OK):
        raise SystemExit("serve tests: %s must name the built program; ctest sets it" % _name)

DB5 = 5 * 256  # holding register of DB 5 word 0

PLANT = """
[[scan]]
name = "fast"
period = "200ms"

[[line]]
name = "press1"
port = "./press1"

  [[line.tag]]
  name = "press1.level"
  db = 5
  word = 0
  type = "KF"
  scan = "fast"

  [[line.tag]]
  name = "press1.setpoint"
  db = 5
  word = 1
  type = "KF"
  unit = "bar"
  scan = "fast"
  writable = true

[mqtt]
group_id = "Plant"
node_id = "Edge1"
port = %d
state_file = "edge.bdseq"
buffer_file = "edge.buffer"
"""
SECRET = "s3cret-Vidid-9f2"


class Lines:
    """A stream's lines, gathered on a thread of their own."""

    def __init__(self, stream):
        self.seen = []
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            self.seen.append(raw.decode(errors="replace").rstrip("\n"))

    def has(self, text):
        return any(text in line for line in self.seen)


class ServeNode(unittest.TestCase):
    secure = None      # the broker's second listener, for the node
    mqtt_extra = ""    # more of the [mqtt] table
    environment = {}
    gateway_options = []

    def setUp(self):
        self.fixture = Fixture(self.secure)
        self.addCleanup(self.fixture.close)
        folder = self.fixture.folder
        self.sim = subprocess.Popen(
            [SIM, "--link", os.path.join(folder, "press1"), "--db", "5=0x0200",
             "--set", "0x0200=17", "--set", "0x0202=3"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.sim_out = Lines(self.sim.stdout)
        wait_until(lambda: self.sim_out.seen, "the simulator's pty")
        self.addCleanup(self.stop_sim)
        broker = self.fixture.broker
        with open(os.path.join(folder, "plant.toml"), "w") as out:
            out.write(PLANT % (broker.secure_port or broker.port) + self.mqtt_extra)
        self.gateway = subprocess.Popen(
            [VIDID, "serve", "--config", "plant.toml", "--listen", "127.0.0.1:0", "--summary", "0",
             *self.gateway_options],
            cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            env=dict(os.environ, **self.environment))
        self.log = Lines(self.gateway.stderr)
        self.addCleanup(self.stop_gateway)
        wait_until(lambda: any("listening on" in line for line in self.log.seen), "the gateway")
        line = next(line for line in self.log.seen if "listening on" in line)
        self.modbus_port = int(line.split("listening on 127.0.0.1:")[1].split(" ")[0])

    def stop_sim(self):
        if self.sim.poll() is None:
            self.sim.stdin.close()
            self.sim.wait(PATIENCE)
        self.sim.stdout.close()

    def stop_gateway(self):
        if self.gateway.poll() is None:
            self.gateway.send_signal(signal.SIGTERM)
            self.gateway.wait(PATIENCE)
        self.gateway.stderr.close()
        reports = [line for line in self.log.seen if "Sanitizer" in line or "runtime error" in line]
        if reports:
            raise AssertionError("the gateway's sanitizer reported:\n" + "\n".join(self.log.seen))

    def modbus(self):
        client = ModbusTcpClient("127.0.0.1", port=self.modbus_port, timeout=PATIENCE, retries=0)
        self.assertTrue(client.connect())
        self.addCleanup(client.close)
        return client

    def sim_counters(self):
        mark = len(self.sim_out.seen)
        self.sim.send_signal(signal.SIGUSR1)
        wait_until(lambda: any(l.startswith("counters ") for l in self.sim_out.seen[mark:]),
                   "the simulator's counters")
        line = next(l for l in self.sim_out.seen[mark:] if l.startswith("counters "))
        return dict(item.split("=") for item in line.split()[1:])

    def set_off_line(self):
        mark = len(self.sim_out.seen)
        self.sim.send_signal(signal.SIGUSR2)
        wait_until(lambda: any(l in ("off-line", "on-line") for l in self.sim_out.seen[mark:]),
                   "the simulator's line state")

    def until(self, kind, what, after, device=True):
        """The first message of this kind from number `after` on, and its number."""
        subscriber = self.fixture.subscriber
        index = after
        while True:
            message = subscriber.next(what, index)
            index += 1
            if message.type == kind:
                return message, index

    def dcmd(self, *metrics):
        self.fixture.subscriber.publish("spBv1.0/Plant/DCMD/Edge1/press1",
                                        sp.device_command(metrics))

    def test_the_scanned_tags_are_born_change_and_take_commands(self):
        nbirth, at = self.until("NBIRTH", "NBIRTH", 0)
        dbirth, at = self.until("DBIRTH", "the line's DBIRTH", at)
        self.assertEqual(dbirth.topic, "spBv1.0/Plant/DBIRTH/Edge1/press1")
        born = sp.metrics(dbirth.payload)
        self.assertEqual(sorted(born), ["press1/level", "press1/setpoint"])
        self.assertEqual((sp.value(born["press1/level"]), sp.value(born["press1/setpoint"])), (17, 3))
        self.assertEqual(born["press1/level"].datatype, sp.INT16)
        self.assertEqual(sp.properties(born["press1/setpoint"])["engUnit"].string_value, "bar")
        self.assertEqual(sp.properties(born["press1/level"])["Quality"].int_value, 192)

        # A change in the controller's words reaches the hosts with the next scan.
        self.assertFalse(self.modbus().write_register(DB5, 0xFFFE, slave=1).isError())
        ddata, at = self.until("DDATA", "the DDATA of the change", at)
        changed = sp.metrics(ddata.payload)
        self.assertEqual(list(changed), ["press1/level"], "only what changed")
        self.assertEqual(sp.value(changed["press1/level"], sp.INT16), -2)

        # A host's DCMD is written to the controller, and read back.
        writes = int(self.sim_counters()["writes"])
        self.dcmd(("press1/setpoint", None, sp.INT16, "int_value", 250))
        ddata, at = self.until("DDATA", "the DDATA after the DCMD", at)
        self.assertEqual(sp.value(sp.metrics(ddata.payload)["press1/setpoint"], sp.INT16), 250)
        self.assertEqual(int(self.sim_counters()["writes"]), writes + 1)
        read = self.modbus().read_holding_registers(DB5 + 1, 1, slave=1)
        self.assertEqual(read.registers, [250], "the controller holds the host's value")

        # A DCMD for a tag that is not writable writes nothing; the value as
        # it is goes out all the same.
        self.dcmd(("press1/level", None, sp.INT16, "int_value", 5))
        ddata, at = self.until("DDATA", "the DDATA after the refused DCMD", at)
        self.assertEqual(sp.value(sp.metrics(ddata.payload)["press1/level"], sp.INT16), -2)
        self.assertEqual(int(self.sim_counters()["writes"]), writes + 1)

    def test_a_lost_line_dies_and_is_born_again_and_a_stop_ends_the_node(self):
        _, at = self.until("DBIRTH", "the line's DBIRTH", 0)
        self.set_off_line()
        ddeath, at = self.until("DDEATH", "the line's DDEATH", at)
        self.assertEqual(ddeath.topic, "spBv1.0/Plant/DDEATH/Edge1/press1")
        self.set_off_line()  # and back on
        dbirth, at = self.until("DBIRTH", "the line's DBIRTH again", at)
        self.assertEqual(sp.value(sp.metrics(dbirth.payload)["press1/level"]), 17)
        self.gateway.send_signal(signal.SIGTERM)
        self.assertEqual(self.gateway.wait(PATIENCE), 0)
        ndeath, _ = self.until("NDEATH", "NDEATH at the stop", at)
        self.assertEqual(ndeath.topic, "spBv1.0/Plant/NDEATH/Edge1")


def password_listener(folder):
    """A listener that takes the user edge with the secret only."""
    passwords = os.path.join(folder, "passwords")
    subprocess.run(["mosquitto_passwd", "-b", "-c", passwords, "edge", SECRET], check=True,
                   capture_output=True, timeout=PATIENCE)
    return "password_file %s\nallow_anonymous false" % passwords


class ServeSecret(ServeNode):
    """The broker's password from the environment: it logs in, and is never shown."""
    secure = staticmethod(password_listener)
    mqtt_extra = 'username = "edge"\npassword_env = "VIDID_TEST_MQTT_PASSWORD"\n'
    environment = {"VIDID_TEST_MQTT_PASSWORD": SECRET}
    metrics_port = free_port()
    gateway_options = ["--metrics", str(metrics_port)]

    def test_the_node_logs_in_and_the_secret_is_nowhere_in_the_log(self):
        self.until("DBIRTH", "the line's DBIRTH through the password listener", 0)
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % self.metrics_port,
                                    timeout=PATIENCE) as answer:
            metrics = answer.read().decode()
        self.assertIn("vidid_line_", metrics)
        self.assertIn('vidid_mqtt_link{state="live"} 1', metrics)
        written = re.search(r"^vidid_mqtt_messages_total (\d+)", metrics, re.M)
        self.assertTrue(written and int(written.group(1)) >= 2, "NBIRTH and DBIRTH at least")
        self.assertNotIn(SECRET, metrics)
        help_text = subprocess.run([VIDID, "serve", "--help"], capture_output=True, text=True,
                                   timeout=PATIENCE, env=dict(os.environ, **self.environment))
        self.assertNotIn(SECRET, help_text.stdout + help_text.stderr)
        self.gateway.send_signal(signal.SIGTERM)
        self.assertEqual(self.gateway.wait(PATIENCE), 0)
        log = "\n".join(self.log.seen)
        self.assertIn("stopped", log)
        self.assertNotIn(SECRET, log)
        with open(os.path.join(self.fixture.folder, "plant.toml")) as plant:
            self.assertNotIn(SECRET, plant.read(), "the plant file names where it is, not what")

    # The lines' tests are the parent's; here only the login.
    test_the_scanned_tags_are_born_change_and_take_commands = None
    test_a_lost_line_dies_and_is_born_again_and_a_stop_ends_the_node = None


if __name__ == "__main__":
    unittest.main()
