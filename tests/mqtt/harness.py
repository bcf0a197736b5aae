# SPDX-License-Identifier: MIT
"""A mosquitto broker of the test's own on a free loopback port, a Sparkplug
subscriber on it, and the edge node's test driver as a process. Every wait
has a deadline; every process started here is ended here."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import paho.mqtt.client as paho
from paho.mqtt.subscribeoptions import SubscribeOptions

import sparkplug

PATIENCE = 30.0  # seconds; generous, since other builds share the machine

DRIVER = os.environ.get("VIDID_MQTT_DRIVER", "")
if not os.access(DRIVER, os.X_OK):
    raise SystemExit("mqtt tests: VIDID_MQTT_DRIVER must name the built node driver (got %r); "
                     "ctest sets it" % DRIVER)
MOSQUITTO = shutil.which("mosquitto", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
if MOSQUITTO is None:
    raise SystemExit("mqtt tests: mosquitto is not installed (bash scripts/deps.sh installs it)")


def wait_until(condition, what, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("waited %.0f s for %s" % (timeout, what))
        time.sleep(0.02)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Broker:
    """mosquitto on 127.0.0.1 only, nothing kept on disk, everything logged:
    an open listener for the checker and, given its settings, a second one
    (TLS, passwords) for the node."""

    def __init__(self, folder, secure=None):
        self.port = free_port()
        self.secure_port = free_port() if secure else None
        self.log = os.path.join(folder, "mosquitto.log")
        self.config = os.path.join(folder, "mosquitto.conf")
        with open(self.config, "w") as out:
            # It stays root, so that it reads the test's own folder.
            out.write("per_listener_settings true\nuser root\npersistence false\nlog_dest stderr\n"
                      "log_type all\nconnection_messages true\n"
                      "listener %d 127.0.0.1\nallow_anonymous true\n" % self.port)
            if secure:
                out.write("listener %d 127.0.0.1\n%s\n" % (self.secure_port, secure))
        self.process = None
        self.start()

    def start(self):
        # Its log on stderr: run as root, it gives up root for a user that
        # may not write in the test's folder.
        with open(self.log, "a") as log:
            self.process = subprocess.Popen([MOSQUITTO, "-c", self.config], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=log)

        def listening():
            if self.process.poll() is not None:
                raise AssertionError("mosquitto ended at start (see %s)" % self.log)
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_until(listening, "mosquitto to listen on port %d" % self.port)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(PATIENCE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def lines(self):
        """The log's lines without their time stamps."""
        with open(self.log, errors="replace") as log:
            return [re.sub(r"^\d+: ", "", line) for line in log.read().splitlines()]


class Received:
    """One message as the subscriber got it, its payload decoded."""

    def __init__(self, message):
        self.topic = message.topic
        self.qos = message.qos
        self.retain = bool(message.retain)
        self.raw = message.payload
        self.payload = sparkplug.decode(message.payload)
        self.type = message.topic.split("/")[2]

    def seq(self):
        return self.payload.seq if self.payload.HasField("seq") else None

    def __repr__(self):
        return "%s seq=%s" % (self.topic, self.seq())


class Subscriber:
    """What edge nodes send under spBv1.0/, at QoS 1 (MQTT 5, retain as published, so
    that the QoS and the retain flag of each message show as it was sent)."""

    def __init__(self, port):
        self.messages = []
        self._lock = threading.Condition()
        self.client = paho.Client(client_id="checker-%d" % os.getpid(), protocol=paho.MQTTv5)
        self.client.on_message = self._arrived
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        done = threading.Event()
        self.client.on_subscribe = lambda *args: done.set()
        self.client.subscribe("spBv1.0/#", options=SubscribeOptions(qos=1, retainAsPublished=True))
        if not done.wait(PATIENCE):
            raise AssertionError("the checker's subscription was not acknowledged")

    def _arrived(self, client, userdata, message):
        levels = message.topic.split("/")
        if levels[1] == "STATE" or levels[2] in ("NCMD", "DCMD"):
            return  # the hosts' messages, the checker's own among them
        with self._lock:
            self.messages.append(Received(message))
            self._lock.notify_all()

    def wait_for(self, count, what, after=0):
        """The messages from number `after` on, once there are `count` of them."""
        deadline = time.monotonic() + PATIENCE
        with self._lock:
            while len(self.messages) < after + count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("waited %.0f s for %s; got %r"
                                         % (PATIENCE, what, self.messages[after:]))
                self._lock.wait(left)
            return self.messages[after:after + count]

    def next(self, what, after):
        return self.wait_for(1, what, after)[0]

    def publish(self, topic, payload):
        self.client.publish(topic, payload, qos=0).wait_for_publish()

    def state(self, host, online, timestamp):
        """A primary host's STATE, as a host publishes it: retained, at QoS 1."""
        payload = json.dumps({"online": online, "timestamp": timestamp})
        self.client.publish("spBv1.0/STATE/" + host, payload, qos=1, retain=True).wait_for_publish()

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


class Node:
    """The node driver: a command a line on its input, "ok" or "error: ..."
    back; its log (the node's) collected from stderr."""

    def __init__(self, port, state_file, devices, version="5", group="Plant", node="Edge1", extra=(),
                 env=None):
        self.group, self.node = group, node
        arguments = [DRIVER, "--broker", "127.0.0.1:%d" % port, "--group", group, "--node", node,
                     "--state-file", state_file, "--mqtt", version]
        for device in devices:
            arguments += ["--device", device]
        self.process = subprocess.Popen(arguments + list(extra), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=env)
        self.log = []
        self.answers = []
        self._log_changed = threading.Condition()
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self._reader.start()

    def _read_log(self):
        for line in iter(self.process.stderr.readline, ""):
            with self._log_changed:
                self.log.append(line.rstrip("\n"))
                self._log_changed.notify_all()

    def wait_log(self, pattern, after=0):
        regex = re.compile(pattern)
        deadline = time.monotonic() + PATIENCE
        with self._log_changed:
            while True:
                for index in range(after, len(self.log)):
                    if regex.search(self.log[index]):
                        return index
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None and not self._reader.is_alive():
                    raise AssertionError("the node never logged /%s/; its log: %s"
                                         % (pattern, self.log))
                self._log_changed.wait(min(left, 0.5))

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        self.answers.append(answer)
        if not answer:
            raise AssertionError("the node driver gave no answer to %r; its log: %s" % (command, self.log))
        return answer

    def ok(self, command):
        answer = self.send(command)
        if answer != "ok":
            raise AssertionError("%r: %s" % (command, answer))

    def topic(self, kind, device=None):
        return "/".join(["spBv1.0", self.group, kind, self.node] + ([device] if device else []))

    def kill(self):
        """As a crash ends it: no NDEATH of its own, the broker's will."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        self.process.wait(PATIENCE)
        self._reader.join(PATIENCE)

    def stop(self):
        """A planned stop, as its feeder asks for one; its exit status."""
        if self.process.poll() is None:
            self.process.stdin.write("stop\n")
            self.process.stdin.flush()
        status = self.process.wait(PATIENCE)
        self._reader.join(PATIENCE)
        self.answers += self.process.stdout.read().splitlines()
        return status


class Fixture:
    """A folder, a broker and a subscriber, for one test; ended by close()."""

    def __init__(self, secure=None):
        self.folder = tempfile.mkdtemp(prefix="vidid-mqtt-")
        self.state = os.path.join(self.folder, "edge.bdseq")
        self.buffer = os.path.join(self.folder, "edge.buffer")
        self.broker = Broker(self.folder, secure(self.folder) if secure else None)
        self.subscriber = Subscriber(self.broker.port)
        self.nodes = []

    def node(self, devices, port=None, state=None, **options):
        node = Node(port or self.broker.port, state or self.state, devices, **options)
        self.nodes.append(node)
        return node

    def close(self):
        for node in self.nodes:
            node.kill()
            for stream in (node.process.stdin, node.process.stdout, node.process.stderr):
                stream.close()
        self.subscriber.close()
        self.broker.stop()
        shutil.rmtree(self.folder, ignore_errors=True)
        # A sanitizer's report on a node's stderr fails the test that caused it.
        for node in self.nodes:
            reports = [line for line in node.log if "Sanitizer" in line or "runtime error" in line]
            if reports:
                raise AssertionError("the node driver's sanitizer reported: %s" % "\n".join(node.log))


def make_certificates(folder):
    """A throwaway CA, a server certificate for 127.0.0.1 signed by it, a
    client certificate signed by it, and a second CA that signed neither."""
    def openssl(*arguments):
        subprocess.run(["openssl"] + list(arguments), cwd=folder, check=True, capture_output=True,
                       timeout=PATIENCE)
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", *key, "-keyout", ca + ".key", "-out", ca + ".pem", "-days", "2",
                "-subj", "/CN=vidid test " + ca)
    with open(os.path.join(folder, "server.ext"), "w") as out:
        out.write("subjectAltName=IP:127.0.0.1\n")
    for name, extra in (("server", ["-extfile", "server.ext"]), ("client", [])):
        openssl("req", *key, "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", name + ".pem", "-days", "2", *extra)
    return {name: os.path.join(folder, name) for name in
            ("ca.pem", "other-ca.pem", "server.pem", "server.key", "client.pem", "client.key")}


class StuckBroker:
    """A listener that answers one MQTT 5 CONNECT and SUBSCRIBE, then reads
    nothing more until drained: a broker that hangs with the connection open.
    Its small receive buffer makes the node's socket fill early."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(PATIENCE)
        self.port = self.listener.getsockname()[1]
        self.connection = None

    def _packet(self):
        """One MQTT packet: (type and flags, body); None at the end."""
        head = self.connection.recv(1)
        if not head:
            return None
        length, shift = 0, 0
        while True:
            byte = self.connection.recv(1)[0]
            length |= (byte & 127) << shift
            shift += 7
            if byte < 128:
                break
        body = b""
        while len(body) < length:
            more = self.connection.recv(length - len(body))
            if not more:
                return None
            body += more
        return head[0], body

    def accept_session(self):
        self.connection, _ = self.listener.accept()
        self.connection.settimeout(PATIENCE)
        kind, _ = self._packet()
        assert kind >> 4 == 1, "expected CONNECT, got packet type %d" % (kind >> 4)
        self.connection.sendall(bytes([0x20, 3, 0, 0, 0]))
        kind, body = self._packet()
        assert kind >> 4 == 8, "expected SUBSCRIBE, got packet type %d" % (kind >> 4)
        # Reason code 1 (QoS 1 granted) for as many topics as it could hold.
        self.connection.sendall(bytes([0x90, 3 + 16]) + body[:2] + bytes([0]) + bytes([1] * 16))

    def drain(self):
        """The PUBLISH packets that reached it, as (topic, payload), up to the end."""
        published = []
        while True:
            packet = self._packet()
            if packet is None:
                return published
            kind, body = packet
            if kind >> 4 != 3:
                continue
            size = int.from_bytes(body[:2], "big")
            topic = body[2:2 + size].decode()
            at = 2 + size + (2 if kind & 0x06 else 0)
            properties, shift, length = 0, 0, 0
            while True:  # the MQTT 5 properties' length
                byte = body[at + properties]
                length |= (byte & 127) << shift
                shift += 7
                properties += 1
                if byte < 128:
                    break
            published.append((topic, body[at + properties + length:]))

    def close(self):
        for end in (self.connection, self.listener):
            if end:
                end.close()

