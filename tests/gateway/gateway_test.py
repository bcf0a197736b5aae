# SPDX-License-Identifier: MIT
"""vidid serve against vidid-sim on a pty, with mbpoll and pymodbus as clients.
Holding register = DB x 256 + word; the simulator's counters tell what went
on the line."""

import json
import os
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from pymodbus.client import ModbusTcpClient
from pymodbus.constants import Endian
from pymodbus.mei_message import ReadDeviceInformationRequest
from pymodbus.payload import BinaryPayloadDecoder

from harness import (DB5, DB6, PATIENCE, VIDID, GatewayTest, exception_code, mbpoll,
                     mbpoll_read, preset, registers)

# DB 5 words 250 to 255 and DB 6 words 0 to 3: a range across the boundary.
BOUNDARY = {DB5 + 250 + i: 0x5000 + i for i in range(6)}
BOUNDARY.update({DB6 + i: 0x6000 + i for i in range(4)})

ILLEGAL_FUNCTION, ILLEGAL_ADDRESS, ILLEGAL_VALUE = 0x01, 0x02, 0x03
PATH_UNAVAILABLE, TARGET_FAILED = 0x0A, 0x0B


def frame(transaction, pdu, unit=1, protocol=0, length=None):
    """A Modbus TCP frame made by hand: only for frames no client library sends."""
    if length is None:
        length = len(pdu) + 1
    return struct.pack(">HHHB", transaction, protocol, length, unit) + pdu


def answer_of(sock, timeout=PATIENCE):
    """One whole answer frame off a raw socket, taken by its length field."""
    sock.settimeout(timeout)
    data = b""
    while len(data) < 7 or len(data) < 6 + struct.unpack(">H", data[4:6])[0]:
        chunk = sock.recv(512 if len(data) < 7 else 6 + struct.unpack(">H", data[4:6])[0]
                          - len(data))
        if not chunk:
            raise AssertionError("the gateway closed the connection; got %r" % data)
        data += chunk
    return data


def read_frame(transaction, register, count=1, unit=1):
    return frame(transaction, bytes([3]) + struct.pack(">HH", register, count), unit=unit)


def closed_by_peer(sock, timeout=PATIENCE):
    """True when the gateway closes the connection within the time."""
    sock.settimeout(timeout)
    try:
        while True:
            data = sock.recv(512)
            if not data:
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


class Reads(GatewayTest):
    sim_options = preset(BOUNDARY)

    def test_a_range_across_a_db_boundary_is_one_block_read_per_db(self):
        before = self.line_reads()
        values = mbpoll_read(self.gateway.port, DB5 + 250, 10)
        self.assertEqual(values, BOUNDARY)
        self.assertEqual(self.line_reads() - before, 2, "one BlockRead for DB 5, one for DB 6")

        client = self.client()
        expected = [BOUNDARY[r] for r in sorted(BOUNDARY)]
        self.assertEqual(registers(client.read_holding_registers(DB5 + 250, 10, slave=1)),
                         expected)
        self.assertEqual(registers(client.read_input_registers(DB5 + 250, 10, slave=1)),
                         expected, "function 4 reads the same map")

    def test_the_largest_read_125_registers(self):
        client = self.client()
        values = registers(client.read_holding_registers(DB5 + 200, 125, slave=1))
        self.assertEqual(len(values), 125)
        self.assertEqual(values[50:60], [BOUNDARY[r] for r in sorted(BOUNDARY)])


class Writes(GatewayTest):
    def test_function_6_writes_one_word(self):
        before = self.line_writes()
        done = mbpoll(self.gateway.port, "-r", str(DB5 + 3), "127.0.0.1", "4660")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.line_writes() - before, 1)
        self.assertEqual(mbpoll_read(self.gateway.port, DB5 + 3, 1), {DB5 + 3: 4660})

    def test_function_16_writes_in_order_across_a_db_boundary(self):
        client = self.client()
        before = self.line_writes()
        response = client.write_registers(DB5 + 254, [11, 22, 33, 44], slave=1)
        self.assertIsNone(exception_code(response), response)
        self.assertEqual(self.line_writes() - before, 4, "one SingleWrite a register")
        self.assertEqual(mbpoll_read(self.gateway.port, DB5 + 254, 4),
                         {DB5 + 254: 11, DB5 + 255: 22, DB6: 33, DB6 + 1: 44})

        done = mbpoll(self.gateway.port, "-r", str(DB6 + 10), "127.0.0.1", "7", "8", "9")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(mbpoll_read(self.gateway.port, DB6 + 10, 3),
                         {DB6 + 10: 7, DB6 + 11: 8, DB6 + 12: 9})

    def test_function_16_stops_at_the_first_failure_and_keeps_what_it_wrote(self):
        client = self.client()
        # DB 7 is not in the controller: the third register fails.
        response = client.write_registers(DB6 + 254, [1, 2, 3, 4], slave=1)
        self.assertEqual(exception_code(response), ILLEGAL_ADDRESS)
        self.assertEqual(registers(client.read_holding_registers(DB6 + 254, 2, slave=1)), [1, 2])

    def test_function_22_writes_the_bits_the_masks_set_or_clear(self):
        client = self.client()
        self.assertIsNone(exception_code(client.write_register(DB5 + 7, 0x0F0F, slave=1)))
        before = self.line_writes()
        # AND 0xFF0F keeps all but bits 4 to 7; OR 0x00A0 sets 5 and 7, clears 4 and 6.
        response = client.mask_write_register(address=DB5 + 7, and_mask=0xFF0F, or_mask=0x00A0,
                                              unit=1)
        self.assertIsNone(exception_code(response), response)
        self.assertEqual(self.line_writes() - before, 4, "one bit write for each of bits 4 to 7")
        self.assertEqual(registers(client.read_holding_registers(DB5 + 7, 1, slave=1)), [0x0FAF])

        before = self.line_writes()
        response = client.mask_write_register(address=DB5 + 7, and_mask=0xFFFF, or_mask=0x1234,
                                              unit=1)
        self.assertIsNone(exception_code(response), response)
        self.assertEqual(self.line_writes() - before, 0, "an AND mask of all ones changes nothing")
        self.assertEqual(registers(client.read_holding_registers(DB5 + 7, 1, slave=1)), [0x0FAF])


class Exceptions(GatewayTest):
    def test_functions_the_gateway_lacks_get_01(self):
        client = self.client()
        for name, call in [
                ("1 read coils", lambda: client.read_coils(DB5, 8, slave=1)),
                ("2 read discrete inputs", lambda: client.read_discrete_inputs(DB5, 8, slave=1)),
                ("5 write coil", lambda: client.write_coil(DB5, True, slave=1)),
                ("15 write coils", lambda: client.write_coils(DB5, [True, False], slave=1)),
                ("7 read exception status", lambda: client.read_exception_status(slave=1)),
                ("23 read and write", lambda: client.readwrite_registers(
                    read_address=DB5, read_count=1, write_address=DB5, write_registers=[1],
                    unit=1))]:
            with self.subTest(function=name):
                self.assertEqual(exception_code(call()), ILLEGAL_FUNCTION)
        self.assertEqual(registers(client.read_holding_registers(DB5, 1, slave=1)), [0],
                         "nothing was written, and the connection goes on")
        done = mbpoll(self.gateway.port, "-t", "0", "-r", str(DB5), "127.0.0.1")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("Illegal function", done.stderr)

    def test_a_db_the_controller_lacks_gets_02(self):
        client = self.client()
        self.assertEqual(exception_code(client.read_holding_registers(7 * 256, 4, slave=1)),
                         ILLEGAL_ADDRESS)
        self.assertEqual(exception_code(client.write_register(7 * 256, 1, slave=1)),
                         ILLEGAL_ADDRESS)
        done = mbpoll(self.gateway.port, "-r", str(7 * 256), "127.0.0.1")
        self.assertIn("Illegal data address", done.stderr)
        # A controller that answers is a working line: nothing was lost.
        self.assertEqual(registers(client.read_holding_registers(DB5, 1, slave=1)), [0])
        self.assertNotIn("line lost", self.gateway.err.text())

    def test_counts_out_of_range_get_03(self):
        client = self.client()
        self.assertEqual(exception_code(client.read_holding_registers(DB5, 126, slave=1)),
                         ILLEGAL_VALUE)
        self.assertEqual(exception_code(client.read_holding_registers(65535, 2, slave=1)),
                         ILLEGAL_ADDRESS, "a range past register 65535")

    def test_writes_refused_by_the_gateway_get_01(self):
        for options, register, expected in [(["--read-only"], DB6, ILLEGAL_FUNCTION),
                                            (["--write-db", "6,10-12"], DB5, ILLEGAL_FUNCTION),
                                            (["--write-db", "6,10-12"], DB6, None)]:
            with self.subTest(options=options, register=register):
                self.replace_gateway(*options)
                client = self.client()
                self.assertEqual(exception_code(client.write_register(register, 5, slave=1)),
                                 expected)
                self.assertEqual(exception_code(client.mask_write_register(
                    address=register, and_mask=0xFFFE, or_mask=1, unit=1)), expected)
        client = self.client()
        # Across into a DB outside the list: refused whole, nothing written.
        response = client.write_registers(DB6 - 1, [9, 9], slave=1)
        self.assertEqual(exception_code(response), ILLEGAL_FUNCTION)
        self.assertEqual(registers(client.read_holding_registers(DB6 - 1, 2, slave=1)), [0, 5])

    def test_unit_ids_reach_the_line_or_get_0a(self):
        # 0 and 255 name the gateway itself, which is its one line.
        for options, reaching, refused in [([], (0, 1, 7, 247, 255), ()),
                                           (["--unit", "7"], (7, 0, 255), (1, 6, 8, 247)),
                                           (["--unit", "0"], (0, 255), (1, 7))]:
            with self.subTest(options=options):
                self.replace_gateway(*options)
                sock = self.gateway.connect_raw()
                self.addCleanup(sock.close)
                for unit in reaching:
                    sock.sendall(read_frame(unit, DB5, unit=unit))
                    self.assertEqual(answer_of(sock), frame(unit, bytes([3, 2, 0, 0]), unit=unit),
                                     "unit %d" % unit)
                for unit in refused:
                    sock.sendall(read_frame(unit, DB5, unit=unit))
                    self.assertEqual(answer_of(sock),
                                     frame(unit, bytes([0x83, PATH_UNAVAILABLE]), unit=unit),
                                     "unit %d" % unit)
        client = self.client()
        self.assertEqual(exception_code(client.read_holding_registers(DB5, 1, slave=1)),
                         PATH_UNAVAILABLE)
        self.assertEqual(registers(client.read_holding_registers(DB5, 1, slave=0)), [0])


class SilentController(GatewayTest):
    sim_options = ["--fault", "any:1:silent"]

    def test_a_controller_that_does_not_answer_gets_0b(self):
        client = self.client()
        self.assertEqual(exception_code(client.read_holding_registers(DB5, 1, slave=1)),
                         TARGET_FAILED)
        self.assertEqual(exception_code(client.write_register(DB5, 1, slave=1)), TARGET_FAILED)


class MissingPort(GatewayTest):
    gateway_port = "./nothing"

    def test_a_port_that_cannot_be_opened_gets_0a(self):
        self.gateway.err.wait_for(r"cannot open port \./nothing")
        client = self.client()
        self.assertEqual(exception_code(client.read_holding_registers(DB5, 1, slave=1)),
                         PATH_UNAVAILABLE)
        self.assertEqual(exception_code(client.write_register(DB5, 1, slave=1)),
                         PATH_UNAVAILABLE)


class ManyClients(GatewayTest):
    gateway_options = ["--max-clients", "17"]
    sim_options = preset(BOUNDARY)

    def test_16_clients_at_once_each_get_their_own_values(self):
        clients = [self.client() for _ in range(16)]
        self.gateway.err.wait_for(r"16 of 17 clients")
        rounds = 5
        errors = []
        start = threading.Barrier(len(clients))

        def work(number, client):
            try:
                start.wait(timeout=PATIENCE)
                for round_ in range(rounds):
                    value = number * 100 + round_
                    response = client.write_register(DB6 + 100 + number, value, slave=1)
                    if response.isError():
                        raise AssertionError("write %s" % response)
                    got = registers(client.read_holding_registers(DB6 + 100 + number, 1, slave=1))
                    if got != [value]:
                        raise AssertionError("client %d read %s, wrote %d" % (number, got, value))
                    shared = registers(client.read_holding_registers(DB5 + 250, 10, slave=1))
                    if shared != [BOUNDARY[r] for r in sorted(BOUNDARY)]:
                        raise AssertionError("client %d read %s" % (number, shared))
            except Exception as error:  # reported below, with the client's number
                errors.append("client %d: %s" % (number, error))

        threads = [threading.Thread(target=work, args=(n, c)) for n, c in enumerate(clients)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=4 * PATIENCE)
        self.assertFalse(any(t.is_alive() for t in threads), "a client never finished")
        self.assertEqual(errors, [])
        self.assertEqual(mbpoll_read(self.gateway.port, DB6 + 100, 16),
                         {DB6 + 100 + n: n * 100 + rounds - 1 for n in range(16)})

    def test_a_connection_beyond_max_clients_takes_the_slot_of_the_longest_idle(self):
        clients = [self.gateway.connect_raw() for _ in range(17)]
        for client in clients:
            self.addCleanup(client.close)
        self.gateway.err.wait_for(r"17 of 17 clients")
        # All but the first have asked since: the first is idle the longest.
        for number, client in enumerate(clients[1:]):
            client.sendall(read_frame(number, DB5 + 250))
            answer_of(client)
        extra = self.gateway.connect_raw()
        self.addCleanup(extra.close)
        self.assertTrue(closed_by_peer(clients[0]), "the longest idle connection was kept")
        self.gateway.err.wait_for(r"gone \(made room for 127\.0\.0\.1:\d+: every slot was "
                                  r"taken \(--max-clients\), and it was idle the longest")
        for client in (extra, clients[1]):
            client.sendall(read_frame(7, DB5 + 250))
            self.assertEqual(answer_of(client),
                             frame(7, bytes([3, 2]) + struct.pack(">H", BOUNDARY[DB5 + 250])))
        mark = len(self.gateway.err.seen)
        clients[2].close()
        self.gateway.err.wait_for(r"gone \(disconnected\); 16 of 17 clients", after=mark)


class Copy(GatewayTest):
    gateway_options = ["--max-age", "1s"]
    sim_options = preset(BOUNDARY)

    def test_clients_polling_the_same_registers_cost_one_read_per_max_age(self):
        clients = [self.client() for _ in range(8)]
        expected = [BOUNDARY[r] for r in sorted(BOUNDARY)]
        before = self.line_reads()
        begun = time.monotonic()
        polls = 0
        while time.monotonic() - begun < 2.0:
            for client in clients:
                self.assertEqual(registers(client.read_holding_registers(DB5 + 250, 10, slave=1)),
                                 expected)
                polls += 1
            time.sleep(0.25)
        elapsed = time.monotonic() - begun
        reads = self.line_reads() - before
        # Two DBs a refresh, one refresh per second of polling (and one at the start).
        self.assertLessEqual(reads, 2 * (int(elapsed) + 2), "%d polls cost %d reads" % (polls, reads))
        self.assertGreater(polls, 4 * reads)

    def test_a_write_updates_the_copy(self):
        self.replace_gateway("--max-age", "60s")
        client = self.client()
        self.assertEqual(registers(client.read_holding_registers(DB5 + 250, 2, slave=1)),
                         [BOUNDARY[DB5 + 250], BOUNDARY[DB5 + 251]])
        self.assertIsNone(exception_code(client.write_register(DB5 + 250, 77, slave=1)))
        before = self.line_operations()
        self.assertEqual(registers(client.read_holding_registers(DB5 + 250, 1, slave=1)), [77])
        self.assertEqual(self.line_operations() - before, 0, "the read went on the line")

    def test_a_bit_write_sends_the_next_read_of_its_word_to_the_line(self):
        # The driver's bit write does not tell the word it wrote back: the copy's
        # older bits with the new one would be a value the controller never held.
        self.replace_gateway("--max-age", "60s")
        client = self.client()
        registers(client.read_holding_registers(DB5 + 250, 2, slave=1))
        self.assertIsNone(exception_code(client.mask_write_register(
            address=DB5 + 251, and_mask=0xFFF0, or_mask=0x000F, unit=1)))
        before = self.line_operations()
        self.assertEqual(registers(client.read_holding_registers(DB5 + 250, 2, slave=1)),
                         [BOUNDARY[DB5 + 250], (BOUNDARY[DB5 + 251] & 0xFFF0) | 0x000F])
        self.assertEqual(self.line_operations() - before, 1, "the bit's word came from the copy")

    def test_an_old_copy_is_read_again(self):
        self.replace_gateway("--max-age", "300ms")
        client = self.client()
        before = self.line_reads()
        client.read_holding_registers(DB6, 2, slave=1)
        client.read_holding_registers(DB6, 2, slave=1)
        self.assertEqual(self.line_reads() - before, 1)
        time.sleep(0.5)
        self.assertEqual(registers(client.read_holding_registers(DB6, 2, slave=1)),
                         [BOUNDARY[DB6], BOUNDARY[DB6 + 1]])
        self.assertEqual(self.line_reads() - before, 2)


def poll_until(predicate, what, timeout=PATIENCE, interval=0.2):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        ok, last = predicate()
        if ok:
            return last
        time.sleep(interval)
    raise AssertionError("%s: not within %.0f s (last: %s)" % (what, timeout, last))


class LineLoss(GatewayTest):
    sim_options = preset({DB5: 1111})

    def read_code(self, client):
        response = client.read_holding_registers(DB5, 1, slave=1)
        return exception_code(response), response

    def test_a_controller_off_the_line_and_back(self):
        client = self.client()
        self.assertIsNone(self.read_code(client)[0])
        self.sim.set_off_line(True)
        codes = []
        poll_until(lambda: (codes.append(self.read_code(client)[0]) or codes[-1] == 0x0A,
                            codes), "0A once the line counts as lost")
        self.assertEqual(codes[0], TARGET_FAILED, "the first failures are the controller's")
        self.gateway.err.wait_for(r"line lost \(3 failed operations in a row")
        self.sim.set_off_line(False)
        poll_until(lambda: (self.read_code(client)[0] is None, None), "reads again")
        self.gateway.err.wait_for(r"line back")
        self.assertEqual(registers(client.read_holding_registers(DB5, 1, slave=1)), [1111])

    def test_a_port_that_goes_away_and_comes_back(self):
        client = self.client()
        self.assertEqual(registers(client.read_holding_registers(DB5, 1, slave=1)), [1111])
        self.sim.stop()
        codes = []
        poll_until(lambda: (codes.append(self.read_code(client)[0]) or
                            "line lost" in self.gateway.err.text(), codes),
                   "the line counts as lost")
        self.assertEqual(set(codes), {PATH_UNAVAILABLE}, "a port that failed is no path")
        self.gateway.err.wait_for(r"cannot reopen port \./line")
        self.sim = self.start_sim(*preset({DB5: 2222}))
        poll_until(lambda: (self.read_code(client)[0] is None, None), "reads from the new port")
        self.gateway.err.wait_for(r"port \./line reopened")
        self.gateway.err.wait_for(r"line back")
        self.assertEqual(registers(client.read_holding_registers(DB5, 1, slave=1)), [2222])


class Frames(GatewayTest):
    sim_options = preset({DB5: 4242})

    def assert_others_go_on(self):
        client = self.client()
        began = time.monotonic()
        self.assertEqual(registers(client.read_holding_registers(DB5, 1, slave=1)), [4242])
        self.assertLess(time.monotonic() - began, 1.5, "another client was held up")

    def test_frames_that_cannot_be_modbus_drop_the_connection_only(self):
        read = bytes([3]) + struct.pack(">HH", DB5, 1)
        cases = {
            "length field too large": frame(1, read, length=20),
            "length field too small": frame(1, read, length=2),
            "protocol other than Modbus": frame(1, read, protocol=7),
            "too many data bytes": frame(1, bytes([16]) + struct.pack(">HHB", DB5, 2, 250)
                                         + bytes(250)),
        }
        for name, data in cases.items():
            with self.subTest(frame=name):
                sock = self.gateway.connect_raw()
                sock.sendall(data)
                self.assertTrue(closed_by_peer(sock), "the connection was kept")
                sock.close()
                self.assert_others_go_on()
        self.gateway.err.wait_for(r"malformed frame")

    def test_a_truncated_frame_is_dropped_after_the_request_time_out(self):
        whole = frame(1, bytes([3]) + struct.pack(">HH", DB5, 1))
        stalled = self.gateway.connect_raw()
        self.addCleanup(stalled.close)
        stalled.sendall(whole[:9])
        began = time.monotonic()
        self.assert_others_go_on()
        self.assertTrue(closed_by_peer(stalled), "the stalled connection was kept")
        self.assertLess(time.monotonic() - began, 10.0)
        self.gateway.err.wait_for(r"no whole request within")

    def test_the_time_out_bounds_the_whole_request_not_each_byte(self):
        whole = frame(1, bytes([3]) + struct.pack(">HH", DB5, 1))
        slow = self.gateway.connect_raw()
        self.addCleanup(slow.close)
        began = time.monotonic()
        sent = 0
        while sent < len(whole):
            try:
                slow.sendall(whole[sent:sent + 1])
            except OSError:
                break
            sent += 1
            if closed_by_peer(slow, timeout=0.4):
                break
        self.assertLess(sent, len(whole), "a byte every 0.4 s got a whole request through")
        self.assertLess(time.monotonic() - began, 4.0)

    def test_clients_that_leave_mid_request_disturb_nobody(self):
        whole = frame(1, bytes([3]) + struct.pack(">HH", DB5, 1))
        half = self.gateway.connect_raw()
        half.sendall(whole[:5])
        half.close()
        asked = self.gateway.connect_raw()
        asked.sendall(whole)  # and leaves before the answer
        asked.close()
        self.assert_others_go_on()
        raw = self.gateway.connect_raw()
        self.addCleanup(raw.close)
        raw.sendall(whole)
        answer = raw.recv(64)
        self.assertEqual(answer, frame(1, bytes([3, 2]) + struct.pack(">H", 4242)))


def identification(code, first, objects):
    """The answer PDU of read device identification with these objects."""
    pdu = bytes([0x2B, 0x0E, code, 0x81, 0, 0, len(objects)])
    for number, text in objects:
        pdu += bytes([number, len(text)]) + text
    return pdu


def driver_identity():
    """The three basic objects as the gateway should give them."""
    info = subprocess.run([VIDID, "info", "--format", "json"], capture_output=True, text=True,
                          timeout=PATIENCE)
    fields = json.loads(info.stdout)
    return [(0, b"VIDID"), (1, fields["short_name"].rstrip(" ").encode()),
            (2, fields["version"].encode())]


class Conformance(GatewayTest):
    sim_options = preset({DB5: 4242, DB5 + 1: 4343})
    SERVED = (3, 4, 6, 16, 22)

    def test_every_function_the_gateway_lacks_gets_01_on_a_connection_that_goes_on(self):
        sock = self.gateway.connect_raw()
        self.addCleanup(sock.close)
        for function in range(256):
            if function in self.SERVED:
                continue
            # With data, and (but for 43, whose MEI type is missing then) bare.
            for transaction, data in [(function * 2, bytes(4)), (function * 2 + 1, b"")]:
                if function == 0x2B and not data:
                    continue
                sock.sendall(frame(transaction, bytes([function]) + data))
                self.assertEqual(answer_of(sock),
                                 frame(transaction, bytes([function | 0x80, ILLEGAL_FUNCTION])),
                                 "function %d with %d bytes of data" % (function, len(data)))
        sock.sendall(read_frame(0x7FFF, DB5))
        self.assertEqual(answer_of(sock), frame(0x7FFF, bytes([3, 2]) + struct.pack(">H", 4242)))

    def test_requests_are_taken_by_their_length_whatever_the_segments(self):
        sock = self.gateway.connect_raw()
        self.addCleanup(sock.close)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.sendall(read_frame(1, DB5) + read_frame(2, DB5 + 1))  # one segment
        self.assertEqual(answer_of(sock), frame(1, bytes([3, 2]) + struct.pack(">H", 4242)))
        self.assertEqual(answer_of(sock), frame(2, bytes([3, 2]) + struct.pack(">H", 4343)))
        whole = frame(3, bytes([16]) + struct.pack(">HHB", DB6, 2, 4) + struct.pack(">HH", 5, 6))
        for piece in (whole[:3], whole[3:9], whole[9:]):  # a segment each
            sock.sendall(piece)
            time.sleep(0.05)
        self.assertEqual(answer_of(sock), frame(3, bytes([16]) + struct.pack(">HH", DB6, 2)))
        # A PDU longer than its function's form is no request of that function.
        sock.sendall(frame(4, bytes([3]) + struct.pack(">HHB", DB5, 1, 0)))
        self.assertEqual(answer_of(sock), frame(4, bytes([0x83, ILLEGAL_VALUE])))
        sock.sendall(read_frame(5, DB6, 2))
        self.assertEqual(answer_of(sock), frame(5, bytes([3, 4]) + struct.pack(">HH", 5, 6)))

    def test_device_identification_in_stream_and_individual_access(self):
        basic = driver_identity()
        sock = self.gateway.connect_raw()
        self.addCleanup(sock.close)
        for name, request, answer in [
                ("basic stream", (0x0E, 1, 0), identification(1, 0, basic)),
                ("from object 1", (0x0E, 1, 1), identification(1, 1, basic[1:])),
                ("an unknown object restarts", (0x0E, 1, 0x42), identification(1, 0, basic)),
                ("regular: the basic objects", (0x0E, 2, 0), identification(2, 0, basic)),
                ("extended: the basic objects", (0x0E, 3, 0), identification(3, 0, basic)),
                ("one object", (0x0E, 4, 2), identification(4, 2, basic[2:])),
                ("no such object", (0x0E, 4, 3), bytes([0xAB, ILLEGAL_ADDRESS])),
                ("read code 0", (0x0E, 0, 0), bytes([0xAB, ILLEGAL_VALUE])),
                ("read code 5", (0x0E, 5, 0), bytes([0xAB, ILLEGAL_VALUE])),
                ("CANopen", (0x0D, 1, 0), bytes([0xAB, ILLEGAL_FUNCTION]))]:
            sock.sendall(frame(9, bytes([0x2B, *request])))
            self.assertEqual(answer_of(sock), frame(9, answer), name)

        client = self.client()
        response = client.execute(ReadDeviceInformationRequest(read_code=1, object_id=0, unit=1))
        self.assertFalse(response.isError(), response)
        self.assertEqual(response.conformity, 0x81)
        self.assertEqual(response.information, dict(basic))
        response = client.execute(ReadDeviceInformationRequest(read_code=4, object_id=1, unit=1))
        self.assertEqual(response.information, {1: basic[1][1]})
        self.assertEqual(exception_code(client.execute(
            ReadDeviceInformationRequest(read_code=4, object_id=9, unit=1))), ILLEGAL_ADDRESS)
        self.assertEqual(registers(client.read_holding_registers(DB5, 1, slave=1)), [4242])


def write_frame(transaction, register, values):
    return frame(transaction, bytes([16]) + struct.pack(">HHB", register, len(values),
                                                          2 * len(values))
                 + b"".join(struct.pack(">H", value) for value in values))


# On a paced line a busy machine can hold up a byte longer than the driver's
# 40 ms: the time-out is widened, so that nothing fails but what is tested.
PACED_GATEWAY = ["--timeout", "1s"]


class Stopping(GatewayTest):
    """A line paced as 9600 baud, so that a long write is under way when the stop comes."""
    sim_options = ["--pace", "9600"]
    gateway_options = PACED_GATEWAY

    def test_a_stop_finishes_the_request_on_the_line_and_answers_the_queued_0a(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                gateway = (self.gateway if sig == signal.SIGTERM
                           else self.start_gateway(*PACED_GATEWAY))
                idle = gateway.connect_raw()
                writer = gateway.connect_raw()
                queued = [gateway.connect_raw() for _ in range(2)]
                for sock in [idle, writer, *queued]:
                    self.addCleanup(sock.close)
                before = self.line_writes()
                values = list(range(100, 140))
                writer.sendall(write_frame(1, DB5, values))
                poll_until(lambda: (self.line_writes() > before, None), "the write under way")
                for number, sock in enumerate(queued):
                    sock.sendall(read_frame(10 + number, DB5))
                time.sleep(0.3)  # for the reads to reach the queue
                gateway.process.send_signal(sig)
                self.assertEqual(answer_of(writer), frame(1, bytes([16]) + struct.pack(">HH", DB5, 40)))
                for number, sock in enumerate(queued):
                    self.assertEqual(answer_of(sock),
                                     frame(10 + number, bytes([0x83, PATH_UNAVAILABLE])))
                for sock in [idle, writer, *queued]:
                    self.assertTrue(closed_by_peer(sock), "a connection outlived the gateway")
                self.assertEqual(gateway.process.wait(timeout=PATIENCE), 0, gateway.err.text())
                self.assertEqual(gateway.stop(), 0)
                self.assertEqual(self.line_writes() - before, 40, "not every register was written")
                done = subprocess.run([VIDID, "read", "--port", "./line", "005000:40",
                                       "--format", "csv", *PACED_GATEWAY], cwd=self.directory,
                                      capture_output=True, text=True, timeout=PATIENCE)
                self.assertEqual(done.returncode, 0, done.stderr)
                for value in (100, 139):
                    self.assertIn(str(value), done.stdout)


class Idle(GatewayTest):
    gateway_options = ["--idle-timeout", "2s"]

    def test_a_connection_idle_for_the_idle_timeout_is_closed_and_one_that_asks_is_kept(self):
        idle = self.gateway.connect_raw()
        asking = self.gateway.connect_raw()
        for sock in (idle, asking):
            self.addCleanup(sock.close)
        began = time.monotonic()
        while time.monotonic() - began < 3.0:
            asking.sendall(read_frame(1, DB5))
            self.assertEqual(answer_of(asking), frame(1, bytes([3, 2, 0, 0])))
            time.sleep(0.2)
        self.assertTrue(closed_by_peer(idle), "the idle connection was kept")
        self.gateway.err.wait_for(r"gone \(idle for 2\.0 s \(--idle-timeout\)\)")
        asking.sendall(read_frame(2, DB5))
        self.assertEqual(answer_of(asking), frame(2, bytes([3, 2, 0, 0])))


class Crowded(GatewayTest):
    """Two slots on a line paced as 9600 baud."""
    sim_options = ["--pace", "9600"]
    gateway_options = ["--max-clients", "2", *PACED_GATEWAY]

    def test_a_connection_with_a_request_under_way_is_never_displaced(self):
        writer, reader = self.gateway.connect_raw(), self.gateway.connect_raw()
        for sock in (writer, reader):
            self.addCleanup(sock.close)
        before = self.line_writes()
        writer.sendall(write_frame(1, DB6, list(range(20))))
        poll_until(lambda: (self.line_writes() > before, None), "the write under way")
        reader.sendall(read_frame(2, DB6, 2))
        time.sleep(0.3)  # for the read to reach the queue
        late = self.gateway.connect_raw()
        self.addCleanup(late.close)
        self.assertTrue(closed_by_peer(late), "a third connection was kept")
        self.gateway.err.wait_for(r"refused client .*: already 2 of 2 clients, each with a "
                                  r"request under way \(--max-clients\)")
        self.assertEqual(answer_of(writer), frame(1, bytes([16]) + struct.pack(">HH", DB6, 20)))
        self.assertEqual(answer_of(reader), frame(2, bytes([3, 4, 0, 0, 0, 1])))


def read_until(fd, pattern, timeout=PATIENCE):
    """Reads a raw descriptor until its text matches; the match."""
    regex = re.compile(pattern)
    deadline = time.monotonic() + timeout
    text = b""
    while True:
        found = regex.search(text.decode(errors="replace"))
        if found:
            return found
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise AssertionError("no %r within %.0f s; got %r" % (pattern, timeout, text))
        chunk = os.read(fd, 4096)
        if not chunk:
            raise AssertionError("no %r before the end; got %r" % (pattern, text))
        text += chunk


def cpu_seconds(pid):
    """The CPU time the process has used so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Daemon(GatewayTest):
    """What a long-running gateway meets: a log reader that goes away, a
    descriptor limit, a client that takes no answers."""
    sim_options = preset({DB5: 77})

    def spawn(self, *options, stderr, limit=None):
        """Another gateway on the line (this test's own stopped first)."""
        self.gateway.stop()
        process = subprocess.Popen(
            [VIDID, "serve", "--port", "./line", "--listen", "127.0.0.1:0", "--summary", "0",
             *options], cwd=self.directory, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=stderr,
            preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
            if limit else None)

        def end():
            if process.poll() is None:
                process.kill()
            process.wait()
        self.addCleanup(end)
        return process

    def test_a_log_reader_that_goes_away_costs_the_log_not_the_gateway(self):
        read_end, write_end = os.pipe()
        process = self.spawn(stderr=write_end)
        os.close(write_end)
        try:
            # Both lines may come in one read.
            port = int(read_until(read_end, r"listening on 127\.0\.0\.1:(\d+) (?s:.*)"
                                  r"port \./line open").group(1))
        finally:
            os.close(read_end)  # as when | head or | tee ends
        for _ in range(3):  # every connection and every leaving is a line of the log
            client = ModbusTcpClient("127.0.0.1", port=port, timeout=PATIENCE, retries=0)
            self.assertTrue(client.connect())
            self.assertEqual(registers(client.read_holding_registers(DB5, 1, slave=1)), [77])
            client.close()
        self.assertIsNone(process.poll(), "the gateway ended with its log")
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=PATIENCE), 0)

    def test_a_max_clients_the_descriptor_limit_cannot_hold_is_refused_at_start(self):
        process = self.spawn("--max-clients", "32", stderr=subprocess.PIPE, limit=24)
        _, errors = process.communicate(timeout=PATIENCE)
        self.assertEqual(process.returncode, 2, errors)
        self.assertRegex(errors.decode(), r"--max-clients 32 needs \d+ file descriptors .*, but "
                                          r"this process may have 24: raise the limit")
        process = self.spawn("--max-clients", "4", stderr=subprocess.PIPE, limit=24)
        read_until(process.stderr.fileno(), r"listening on")
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=PATIENCE), 0)
        process.stderr.close()

    def test_out_of_descriptors_it_says_so_once_and_waits_instead_of_spinning(self):
        gateway, pid = self.gateway, self.gateway.process.pid
        gateway.err.wait_for(r"port \./line open")  # all it opens at the start is open
        # The line thread starts just after: a thread's start may hold a
        # descriptor for a moment (under the sanitizers), so the count is taken
        # once it stays the same.
        counts = []
        while len(counts) < 5 or len(set(counts[-5:])) > 1:
            self.assertLess(len(counts), 200, "the gateway's descriptors never settled")
            counts.append(len(os.listdir("/proc/%d/fd" % pid)))
            time.sleep(0.05)
        soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (counts[-1], hard))
        waiting = [gateway.connect_raw() for _ in range(3)]  # in the listening socket's backlog
        for sock in waiting:
            self.addCleanup(sock.close)
        gateway.err.wait_for(r"cannot take new connections: Too many open files")
        cpu, began = cpu_seconds(pid), time.monotonic()
        time.sleep(2.0)
        used, wall = cpu_seconds(pid) - cpu, time.monotonic() - began
        self.assertLess(used, wall / 2, "%.2f s of CPU in %.2f s: the accept loop spins" % (used, wall))
        self.assertEqual(gateway.err.text().count("cannot take new connections"), 1)
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
        for number, sock in enumerate(waiting):
            sock.sendall(read_frame(number, DB5))
            self.assertEqual(answer_of(sock), frame(number, bytes([3, 2, 0, 77])))
        gateway.err.wait_for(r"taking new connections again")

    def test_a_client_that_takes_no_answers_is_dropped_with_the_reason(self):
        gateway = self.replace_gateway("--max-age", "60s")
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(sock.close)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(("127.0.0.1", gateway.port))
        sock.setblocking(False)
        requests = read_frame(1, DB5, 125) * 64  # answered from the copy, never read
        deadline = time.monotonic() + 4 * PATIENCE
        while "could not be sent" not in gateway.err.text():
            self.assertLess(time.monotonic(), deadline, "the gateway kept sending")
            try:
                sock.send(requests)
            except BlockingIOError:
                time.sleep(0.05)
            except OSError:  # dropped
                break
        why = gateway.err.wait_for(r"gone \(the answer could not be sent: (.*)\);").group(1)
        self.assertRegex(why, r"^\d+ of its 259 bytes within 2000 ms: the client does not read$")


class Operations(GatewayTest):
    sim_options = preset({DB5: 31})

    def test_sigterm_ctrl_c_and_sighup_close_the_port_and_exit_0(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                gateway = self.gateway if sig == signal.SIGTERM else self.start_gateway()
                client = gateway.client()
                self.assertEqual(registers(client.read_holding_registers(DB5, 1, slave=1)), [31])
                self.assertEqual(gateway.stop(sig), 0, gateway.err.finish())
                self.assertIn("stopped; port ./line closed", gateway.err.finish())
                client.close()
                # The port is free again: another host can open it.
                done = subprocess.run([VIDID, "read", "--port", "./line", "005000"],
                                      cwd=self.directory, capture_output=True, text=True,
                                      timeout=PATIENCE)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn("31", done.stdout)

    def test_state_changes_and_the_summary_go_to_stderr(self):
        gateway = self.replace_gateway("--summary", "1", "--max-age", "10s")
        client = gateway.client()
        client.read_holding_registers(DB5, 1, slave=1)
        client.read_holding_registers(DB5, 1, slave=1)
        gateway.err.wait_for(r"client 127\.0\.0\.1:\d+ connected; 1 of 32 clients")
        gateway.err.wait_for(r"summary: 2 requests, 1 line operations \(0 failed\), "
                             r"1 answered from the copy, 0 exceptions, 1 clients; since the last "
                             r"summary the line was busy \d+ % of the time, and the longest wait "
                             r"in the queue \d+(\.\d+)? m?s$")
        client.close()
        gateway.err.wait_for(r"gone \(disconnected\); 0 of 32 clients")

    def test_it_listens_on_loopback_port_1502_unless_told_otherwise(self):
        try:
            gateway = self.replace_gateway(listen=None)
        except OSError as error:
            self.skipTest("port 1502 is taken here: %s" % error)
        self.assertEqual((gateway.host, gateway.port), ("127.0.0.1", 1502))

    def test_usage_errors(self):
        for options in (["--listen", "1502"], ["--listen", ":1502"], ["--max-age", "soon"],
                        ["--read-only", "--write-db", "5"], ["--write-db", "5,300"],
                        ["--max-clients", "0"], ["--unit", "256"]):
            with self.subTest(options=options):
                done = subprocess.run([VIDID, "serve", "--port", "./line", *options],
                                      cwd=self.directory, capture_output=True, text=True,
                                      timeout=PATIENCE)
                self.assertEqual(done.returncode, 64, done.stderr)
                self.assertIn("vidid serve:", done.stderr)


# A line whose tags give input registers: KG, KT and a scaled KF as float32,
# KF as int16, an int32, a bool, then a register no tag claims; a tag of a DB
# the controller lacks and a BCD word that is no number, at 20 and 21.
TYPED_PLANT = """
[[line]]
name = "press"
port = "./line"
timeout = "1s"
  [[line.tag]]
  name = "press.oil"
  db = 5
  word = 0
  type = "KG"
  input_register = 0
  [[line.tag]]
  name = "press.dwell"
  db = 5
  word = 2
  type = "KT"
  input_register = 2
  [[line.tag]]
  name = "press.temp"
  db = 5
  word = 3
  type = "KF"
  raw_low = 0
  raw_high = 27648
  eng_low = 0
  eng_high = 100
  input_register = 4
  [[line.tag]]
  name = "press.level"
  db = 5
  word = 4
  type = "KF"
  input_register = 6
  [[line.tag]]
  name = "press.strokes"
  db = 6
  word = 0
  type = "int32"
  input_register = 7
  [[line.tag]]
  name = "press.running"
  db = 6
  word = 2
  bit = 3
  type = "bool"
  input_register = 9
  [[line.tag]]
  name = "press.missing"
  db = 7
  word = 0
  type = "KF"
  input_register = 20
  [[line.tag]]
  name = "press.code"
  db = 16
  word = 0
  type = "BCD"
  input_register = 21

# The scan reads every tag once at the start, then not for an hour: the
# tests count what their own requests put on the line.
[[scan]]
name = "default"
period = "60min"
"""
TYPED_WORDS = {DB5 + 0: 0x0556, DB5 + 1: 0x0000,  # KG 21.5
               DB5 + 2: 0x1123,                   # KT 123 x 0.1 s
               DB5 + 3: 13824,                    # half of 27648: 50.0
               DB5 + 4: 0xFFF9,                   # -7
               DB6 + 0: 0xFFFE, DB6 + 1: 0x7960,  # -100000
               DB6 + 2: 0x0008,                   # bit 3
               16 * 256: 0x12A4}                  # A is no BCD digit
SERVER_DEVICE_FAILURE = 0x04


def float32(value):
    return struct.unpack(">f", struct.pack(">f", value))[0]


class TypedInputs(GatewayTest):
    sim_options = preset(TYPED_WORDS)
    gateway_options = ["--config", "plant.toml"]
    gateway_port = None

    def start_gateway(self, *options, **keywords):
        with open(os.path.join(self.directory, "plant.toml"), "w", encoding="utf-8") as plant:
            plant.write(TYPED_PLANT)
        return super().start_gateway(*options, **keywords)

    def setUp(self):
        super().setUp()
        # The start's scan: DBs 5, 6, 7 (which the controller lacks) and 16 in
        # that order, the last of them a read.
        poll_until(lambda: (self.line_reads() >= 3, self.sim.counters()), "the first scan")

    def test_pymodbus_reads_each_form_high_word_first_in_one_read_per_db(self):
        client = self.client()
        before = self.line_reads()
        values = registers(client.read_input_registers(0, 10, slave=1))
        self.assertEqual(self.line_reads() - before, 2, "DB 5 words 0 to 4, DB 6 words 0 to 2")
        decoder = BinaryPayloadDecoder.fromRegisters(values, byteorder=Endian.Big,
                                                     wordorder=Endian.Big)
        self.assertEqual(decoder.decode_32bit_float(), 21.5)
        self.assertEqual(decoder.decode_32bit_float(), float32(12.3))
        self.assertEqual(decoder.decode_32bit_float(), 50.0)
        self.assertEqual(decoder.decode_16bit_int(), -7)
        self.assertEqual(decoder.decode_32bit_int(), -100000)
        self.assertEqual(decoder.decode_16bit_uint(), 1)

    def test_mbpoll_reads_floats_with_B_and_the_integers(self):
        def values(*arguments):
            done = mbpoll(self.gateway.port, *arguments, "127.0.0.1")
            self.assertEqual(done.returncode, 0, done.stderr)
            return re.findall(r"^\[(\d+)\]:\s+(\S+)", done.stdout, re.M)

        self.assertEqual(values("-t", "3:float", "-B", "-r", "0", "-c", "3"),
                         [("0", "21.5"), ("2", "12.3"), ("4", "50")])
        self.assertEqual(values("-t", "3:int", "-B", "-r", "7", "-c", "1"), [("7", "-100000")])
        self.assertEqual(values("-t", "3", "-r", "6", "-c", "1"), [("6", "65529")])
        self.assertEqual(values("-t", "3", "-r", "9", "-c", "1"), [("9", "1")])

    def test_an_unclaimed_register_and_half_a_value_get_02_before_the_line(self):
        client = self.client()
        before = self.line_operations()
        for register, count, what in ((10, 1, "a register no tag claims"),
                                      (9, 2, "a range into one"),
                                      (1, 1, "the second half of a float"),
                                      (0, 1, "the first half of a float"),
                                      (5, 2, "from the middle of a float")):
            with self.subTest(what):
                self.assertEqual(exception_code(client.read_input_registers(register, count,
                                                                            slave=1)),
                                 ILLEGAL_ADDRESS)
        self.assertEqual(self.line_operations(), before, "nothing went on the line")
        done = mbpoll(self.gateway.port, "-t", "3:float", "-B", "-r", "1", "127.0.0.1")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("Illegal data address", done.stdout + done.stderr)

    def test_a_bad_reading_gets_the_exception_of_its_cause(self):
        client = self.client()
        self.assertEqual(exception_code(client.read_input_registers(20, 1, slave=1)),
                         ILLEGAL_ADDRESS, "a DB the controller lacks, as function 3 has it")
        self.assertEqual(exception_code(client.read_input_registers(21, 1, slave=1)),
                         SERVER_DEVICE_FAILURE, "words that hold no BCD number")
        self.assertEqual(registers(client.read_holding_registers(16 * 256, 1, slave=1)),
                         [0x12A4], "function 3 still reads the word")

    def test_function_3_keeps_the_raw_map(self):
        client = self.client()
        self.assertEqual(registers(client.read_holding_registers(DB5, 5, slave=1)),
                         [TYPED_WORDS[DB5 + i] for i in range(5)])
        self.assertEqual(registers(client.read_holding_registers(DB6, 3, slave=1)),
                         [0xFFFE, 0x7960, 0x0008])

    def test_a_plant_file_with_a_mistake_or_beside_the_options_it_replaces_is_refused(self):
        with open(os.path.join(self.directory, "clash.toml"), "w", encoding="utf-8") as plant:
            plant.write(TYPED_PLANT.replace("input_register = 2\n", "input_register = 1\n"))
        for options, says in ((["--config", "clash.toml"],
                               "clash.toml:17:20: registers 1 and 2 overlap press.oil's"),
                              (["--config", "plant.toml", "--port", "./line"],
                               "--port and --config exclude each other"),
                              (["--config", "plant.toml", "--unit", "3"],
                               "--unit and --config exclude each other")):
            with self.subTest(options=options):
                done = subprocess.run([VIDID, "serve", *options], cwd=self.directory,
                                      capture_output=True, text=True, timeout=PATIENCE)
                self.assertEqual(done.returncode, 64, done.stderr)
                self.assertIn(says, done.stderr)


if __name__ == "__main__":
    unittest.main()


# Three lines of one plant file, each on a simulator of its own: ./a, ./b, ./c.
PLANT_LINES = """
[[line]]
name = "a"
port = "./a"
unit_id = 1

[[line]]
name = "b"
port = "./b"
unit_id = 2
read_only = true

[[line]]
name = "c"
port = "./c"
unit_id = 3
timeout = "%s"
"""


class Plant(GatewayTest):
    """One gateway for every line of a plant file; the unit id chooses the line."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="vidid-gateway-")
        self.addCleanup(shutil.rmtree, self.directory, True)

    def start_plant(self, sims, timeout="400ms"):
        """The simulators named by their links, then the gateway on the file."""
        self.sims = {link: self.start_sim(*options, link=link) for link, options in sims.items()}
        with open(os.path.join(self.directory, "plant.toml"), "w") as file:
            file.write(PLANT_LINES % timeout)
        self.gateway = self.start_gateway("--config", "plant.toml", port=None)
        return self.client(timeout=PATIENCE)

    def test_each_unit_id_reaches_its_own_line(self):
        client = self.start_plant({"a": preset({DB5: 1001}), "b": preset({DB5: 2002}),
                                   "c": preset({DB5: 3003})})
        for unit, value in ((1, 1001), (2, 2002), (3, 3003)):
            self.assertEqual(registers(client.read_holding_registers(DB5, 1, slave=unit)),
                             [value], "unit %d" % unit)
        # Ids of no line, and the gateway's own ids, which name no one line here.
        for unit in (4, 0, 255):
            self.assertEqual(exception_code(client.read_holding_registers(DB5, 1, slave=unit)),
                             PATH_UNAVAILABLE, "unit %d" % unit)
        response = client.execute(ReadDeviceInformationRequest(read_code=1, object_id=0, unit=0))
        self.assertFalse(response.isError(), "the gateway itself answers its identification")

        self.assertIsNone(exception_code(client.write_register(DB5 + 1, 77, slave=3)))
        self.assertEqual(exception_code(client.write_register(DB5 + 1, 77, slave=2)),
                         ILLEGAL_FUNCTION, "line b is read-only")
        self.assertEqual({link: sim.counters()["writes"] for link, sim in self.sims.items()},
                         {"a": 0, "b": 0, "c": 1})
        self.assertEqual(registers(client.read_holding_registers(DB5 + 1, 1, slave=3)), [77])
        self.assertEqual(registers(client.read_holding_registers(DB5 + 1, 1, slave=1)), [0])

        self.assertEqual(self.gateway.stop(), 0)
        self.assertIn("stopped; ports ./a, ./b and ./c closed", self.gateway.err.finish())

    def test_a_silent_line_delays_no_other(self):
        # Line c's controller is silent, and each of its reads takes seconds.
        client = self.start_plant({"a": preset({DB5: 1001}), "b": preset({DB5: 2002}),
                                   "c": ["--fault", "any:1:silent"]}, timeout="1s")
        silent = {}

        def read_silent():
            other = self.gateway.client(timeout=PATIENCE)
            silent["code"] = exception_code(other.read_holding_registers(DB5, 1, slave=3))
            other.close()

        thread = threading.Thread(target=read_silent)
        thread.start()
        time.sleep(1.0)  # c's read on its line: it takes five attempts of a second or more
        for _ in range(10):
            self.assertEqual(registers(client.read_holding_registers(DB5, 1, slave=1)), [1001])
            self.assertEqual(registers(client.read_holding_registers(DB5, 1, slave=2)), [2002])
        self.assertTrue(thread.is_alive(), "lines a and b answered while c's one read went on")
        thread.join(PATIENCE)
        self.assertEqual(silent.get("code"), TARGET_FAILED)

    def test_two_lines_failing_at_once_keep_their_causes(self):
        # b refuses every dialogue with DLE NAK, c never answers: each loses
        # its line for its own reason, told under its own name.
        client = self.start_plant({"a": preset({DB5: 1001}), "b": ["--fault", "any:1:wrong:1015"],
                                   "c": ["--fault", "any:1:silent"]}, timeout="100ms")
        threads = [threading.Thread(target=self.read_until_lost, args=(unit,)) for unit in (2, 3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(PATIENCE * 2)
        lost_b = self.gateway.err.wait_for(r"^vidid serve: b: line lost \(.*\)").group(0)
        lost_c = self.gateway.err.wait_for(r"^vidid serve: c: line lost \(.*\)").group(0)
        self.assertIn("Waited for DLE ACK but got 10 15", lost_b)
        self.assertNotIn("Receive() error", lost_b)
        self.assertIn("Receive() error", lost_c)
        self.assertNotIn("DLE ACK but got", lost_c)
        self.assertEqual(registers(client.read_holding_registers(DB5, 1, slave=1)), [1001])

    def read_until_lost(self, unit):
        client = self.gateway.client(timeout=PATIENCE)
        try:
            poll_until(lambda: (exception_code(client.read_holding_registers(DB5, 1, slave=unit))
                                == PATH_UNAVAILABLE, None), "unit %d's line lost" % unit,
                       interval=0)
        finally:
            client.close()

    def test_a_plant_the_gateway_cannot_serve_is_refused_before_a_line_opens(self):
        cases = (
            ("no unit id", ["--config", "plant.toml"],
             '[[line]]\nname = "a"\nport = "./a"\nunit_id = 1\n\n[[line]]\nname = "b"\n'
             'port = "./b"\n', r"plant\.toml:6:1: line b has no unit_id"),
            ("--port beside it", ["--config", "plant.toml", "--port", "./a"],
             '[[line]]\nname = "a"\nport = "./a"\n', r"--port and --config exclude each other"),
            ("--unit beside it", ["--config", "plant.toml", "--unit", "3"],
             '[[line]]\nname = "a"\nport = "./a"\n', r"--unit and --config exclude each other"),
            ("a unit id twice", ["--config", "plant.toml"],
             '[[line]]\nname = "a"\nport = "./a"\nunit_id = 1\n\n[[line]]\nname = "b"\n'
             'port = "./b"\nunit_id = 1\n', r"plant\.toml:9:\d+: unit_id 1 is line a's"),
        )
        for name, options, text, message in cases:
            with self.subTest(name):
                with open(os.path.join(self.directory, "plant.toml"), "w") as file:
                    file.write(text)
                done = subprocess.run([VIDID, "serve", *options, "--listen", "127.0.0.1:0"],
                                      cwd=self.directory, capture_output=True, text=True,
                                      timeout=PATIENCE)
                self.assertEqual(done.returncode, 64, done.stderr)
                self.assertRegex(done.stderr, message)
                self.assertNotIn("listening", done.stderr)


# One line whose tags a scan class reads every 200 ms; the copy serves for 5 s.
SCANNED_PLANT = """
[[scan]]
name = "fast"
period = "200ms"

[[line]]
name = "a"
port = "./a"
max_age = "5s"

  [[line.tag]]
  name = "a.level"
  db = 5
  word = 0
  type = "KF"
  scan = "fast"

  [[line.tag]]
  name = "a.count"
  db = 5
  word = 2
  type = "KH"
  scan = "fast"
"""


class Scan(GatewayTest):
    """A line's scan classes read its tags on their own; clients read the copy."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="vidid-gateway-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        self.sim = self.start_sim(*preset({DB5: 1234, DB5 + 2: 0xBEEF}), link="a")
        with open(os.path.join(self.directory, "plant.toml"), "w") as file:
            file.write(SCANNED_PLANT)
        self.gateway = self.start_gateway("--config", "plant.toml", "--summary", "1", port=None)

    def test_the_scan_reads_without_clients_and_a_fresh_tag_costs_no_line_time(self):
        self.gateway.err.wait_for(r"^vidid serve: port \./a, .*scanning 2 tags \(fast every 200 ms\)")
        poll_until(lambda: (self.sim.counters()["db-queries"] >= 3, None),
                   "the scan reads on its own, no client connected")
        mark = len(self.gateway.err.seen)
        client = self.client()
        self.assertEqual(registers(client.read_holding_registers(DB5, 3, slave=1)),
                         [1234, 0, 0xBEEF])
        self.gateway.err.wait_for(r"summary: 1 requests, \d+ line operations \(0 failed\), "
                                  r"1 answered from the copy, 0 exceptions", after=mark)
