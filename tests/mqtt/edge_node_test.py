# SPDX-License-Identifier: MIT
"""The Sparkplug B edge node against a real mosquitto on loopback: its will
and births, bdSeq across crashes, restarts and a broker restart, seq over
many messages, data by exception, rebirth, a device lost and back, and a
planned stop. The checker decodes every payload with its own description."""

import math
import os
import re
import socket
import sqlite3
import subprocess
import unittest

import sparkplug as sp
from harness import PATIENCE, Fixture, Node, make_certificates
from harness import StuckBroker as HangingBroker

LINE1 = ("line1=Tank.Level:Float:m,Tank.Full:Boolean,Motor.Speed:Int16:rpm,Count:UInt16,"
         "Total:UInt32:l,Offset:Int32,Recipe:String")
LINE2 = "line2=Flow:Float:m3/h"
LINE1_VALUES = ("Tank.Level=2.5@1700000000123 Tank.Full=false Motor.Speed=-1200:stale Count=65535 "
                "Total=4000000000 Offset=-70000:bad Recipe=Blue")


class Case(unittest.TestCase):
    def setUp(self):
        self.fixture = Fixture()
        self.subscriber = self.fixture.subscriber

    def tearDown(self):
        self.fixture.close()

    def births(self, node, devices=1, after=0):
        """NBIRTH and the DBIRTHs that follow it, from message number `after`."""
        got = self.subscriber.wait_for(1 + devices, "NBIRTH and %d DBIRTH" % devices, after)
        self.assertEqual([m.type for m in got], ["NBIRTH"] + ["DBIRTH"] * devices, got)
        return got

    def bdseq(self, message):
        metric = sp.metrics(message.payload)["bdSeq"]
        self.assertEqual(metric.datatype, sp.INT64)
        self.assertEqual(metric.WhichOneof("value"), "long_value")
        return metric.long_value

    def assert_death(self, message, bdseq):
        self.assertEqual(message.type, "NDEATH")
        self.assertEqual((message.qos, message.retain), (1, False), "NDEATH goes at QoS 1, not retained")
        self.assertIsNone(message.seq(), "NDEATH carries no seq")
        self.assertEqual([m.name for m in message.payload.metrics], ["bdSeq"])
        self.assertEqual(self.bdseq(message), bdseq)


class Births(Case):
    def test_will_and_births_carry_every_field(self):
        for version in ("5", "3.1.1"):
            with self.subTest(mqtt=version):
                start = len(self.subscriber.messages)
                node = self.fixture.node([LINE1, LINE2], version=version, node="Edge" + version[0])
                node.ok("online line1 " + LINE1_VALUES)
                node.ok("online line2 Flow=null:bad@1700000000999")
                nbirth, dbirth1, dbirth2 = self.births(node, devices=2, after=start)
                self.check_node_birth(node, nbirth)
                self.check_line1(node, dbirth1)
                self.assertEqual(dbirth2.topic, node.topic("DBIRTH", "line2"))
                flow = sp.metrics(dbirth2.payload)["Flow"]
                self.assertTrue(flow.is_null)
                self.assertIsNone(flow.WhichOneof("value"))
                self.assertEqual(flow.timestamp, 1700000000999)
                self.assertEqual(sp.properties(flow)["Quality"].int_value, sp.BAD)
                bdseq = self.bdseq(nbirth)
                node.kill()
                self.assert_death(self.subscriber.next("the will", start + 3), bdseq)
                self.check_session(node, version)

    def check_node_birth(self, node, nbirth):
        self.assertEqual(nbirth.topic, node.topic("NBIRTH"))
        self.assertEqual((nbirth.qos, nbirth.retain), (0, False))
        self.assertEqual(nbirth.seq(), 0)
        self.assertTrue(nbirth.payload.HasField("timestamp"))
        named = sp.metrics(nbirth.payload)
        self.assertEqual(sorted(named), ["Node Control/Rebirth", "bdSeq"])
        rebirth = named["Node Control/Rebirth"]
        self.assertEqual((rebirth.datatype, rebirth.WhichOneof("value"), rebirth.boolean_value),
                         (sp.BOOLEAN, "boolean_value", False))
        self.assertTrue(all(metric.HasField("timestamp") for metric in nbirth.payload.metrics))

    def check_line1(self, node, dbirth):
        self.assertEqual(dbirth.topic, node.topic("DBIRTH", "line1"))
        self.assertEqual((dbirth.qos, dbirth.retain, dbirth.seq()), (0, False, 1))
        named = sp.metrics(dbirth.payload)
        expected = {  # name: (datatype, value, quality, unit)
            "Tank/Level": (sp.FLOAT, 2.5, sp.GOOD, "m"),
            "Tank/Full": (sp.BOOLEAN, False, sp.GOOD, None),
            "Motor/Speed": (sp.INT16, -1200, sp.STALE, "rpm"),
            "Count": (sp.UINT16, 65535, sp.GOOD, None),
            "Total": (sp.UINT32, 4000000000, sp.GOOD, "l"),
            "Offset": (sp.INT32, -70000, sp.BAD, None),
            "Recipe": (sp.STRING, "Blue", sp.GOOD, None),
        }
        self.assertEqual(sorted(named), sorted(expected))
        for name, (datatype, value, quality, unit) in expected.items():
            metric = named[name]
            props = sp.properties(metric)
            self.assertEqual(metric.datatype, datatype, name)
            self.assertEqual(sp.value(metric), value, name)
            self.assertEqual((props["Quality"].type, props["Quality"].int_value), (sp.INT32, quality), name)
            self.assertEqual(props["engUnit"].string_value if "engUnit" in props else None, unit, name)
            self.assertTrue(metric.HasField("timestamp"), name)
        self.assertEqual(named["Tank/Level"].timestamp, 1700000000123, "the time of the read")

    def check_session(self, node, version):
        """The broker's log: clean session, the will at QoS 1 not retained, and
        the subscriptions at QoS 1 before the NBIRTH."""
        client = "vidid-%s-%s" % (node.group, node.node)
        log = self.fixture.broker.lines()
        connect = next(i for i, line in enumerate(log) if ("as %s " % client) in line)
        protocol = "p5" if version == "5" else "p2"  # mosquitto's numbers for 5 and 3.1.1
        self.assertRegex(log[connect], r"\(%s, c1, k30\)" % protocol, "clean session, keep-alive 30 s")
        will = next(i for i in range(connect, len(log)) if "Will message specified" in log[i])
        self.assertIn("(r0, q1)", log[will])
        self.assertIn(node.topic("NDEATH"), log[will + 1])
        subscribe = next(i for i in range(connect, len(log)) if "Received SUBSCRIBE from " + client in log[i])
        nbirth = next(i for i in range(connect, len(log)) if "'%s'" % node.topic("NBIRTH") in log[i])
        self.assertLess(subscribe, nbirth, "subscribed before NBIRTH")
        subscribed = [line.strip() for line in log[subscribe + 1:nbirth]]
        for topic in (node.topic("NCMD"), node.topic("DCMD", "line1"), node.topic("DCMD", "line2")):
            self.assertIn("%s (QoS 1)" % topic, subscribed)


class BdSeq(Case):
    def node_born(self, start, **options):
        node = self.fixture.node([LINE2], **options)
        node.ok("online line2 Flow=1.5")
        nbirth, _ = self.births(node, after=start)
        return node, self.bdseq(nbirth)

    def crash(self, node, bdseq, after):
        node.kill()
        self.assert_death(self.subscriber.next("the will after kill -9", after), bdseq)

    def stored(self):
        with open(self.fixture.state) as state:
            return state.read()

    def test_a_new_session_after_a_crash_and_restart_takes_the_next_bdseq(self):
        node, first = self.node_born(0)
        self.assertEqual(first, 0, "no state file yet: the first session has bdSeq 0")
        self.crash(node, 0, 2)
        node, second = self.node_born(3)
        self.assertEqual(second, 1)
        self.assertEqual(self.stored(), "1\n")
        self.crash(node, 1, 5)

    def test_bdseq_wraps_from_255_to_0(self):
        with open(self.fixture.state, "w") as state:
            state.write("254\n")
        node, bdseq = self.node_born(0)
        self.assertEqual(bdseq, 255)
        self.crash(node, 255, 2)
        node, bdseq = self.node_born(3)
        self.assertEqual(bdseq, 0)
        self.crash(node, 0, 5)

    def test_a_state_file_that_holds_something_else_stops_the_node_with_a_reason(self):
        for contents in ("256\n", "-1\n", "twelve\n", "", "1 2\n"):
            with self.subTest(contents=contents):
                with open(self.fixture.state, "w") as state:
                    state.write(contents)
                node = self.fixture.node([LINE2])
                self.assertEqual(node.process.wait(30), 1)
                node.wait_log(re.escape(self.fixture.state) + " does not hold a bdSeq")
                self.assertEqual(self.stored(), contents, "the file is left as it was")
        self.assertEqual(self.subscriber.messages, [])

    def test_a_broker_restart_brings_a_new_session_with_the_next_bdseq_in_will_and_birth(self):
        node, bdseq = self.node_born(0)
        self.fixture.broker.stop()
        node.wait_log("connection to the broker lost")
        mark = len(node.log)
        node.ok("cycle line2 Flow=2.5")
        self.fixture.broker.start()
        node.wait_log("online: NBIRTH with bdSeq %d " % (bdseq + 1), after=mark)
        # The checker lost its own connection too: it asks for the births again.
        self.fixture.subscriber.close()
        self.subscriber = self.fixture.subscriber = type(self.subscriber)(self.fixture.broker.port)
        self.subscriber.publish(node.topic("NCMD"), sp.rebirth_command())
        nbirth, dbirth = self.births(node)
        self.assertEqual(self.bdseq(nbirth), bdseq + 1)
        self.assertEqual(sp.value(sp.metrics(dbirth.payload)["Flow"]), 2.5,
                         "a change while the broker was away is in the new DBIRTH")
        self.crash(node, bdseq + 1, 2)


class Seq(Case):
    def test_seq_rises_by_one_without_a_gap_over_a_thousand_messages_and_wraps(self):
        node = self.fixture.node([LINE1, LINE2])
        node.ok("online line1 " + LINE1_VALUES)
        node.ok("online line2 Flow=0")
        self.births(node, devices=2)  # before that, a cycle only updates what the births carry
        for i in range(1, 1001):
            node.ok("cycle line1 Count=%d" % i if i % 3 else "cycle line2 Flow=%d" % i)
        node.ok("lost line2")
        node.ok("online line2 Flow=7")
        got = self.subscriber.wait_for(1 + 2 + 1000 + 2, "the births, 1,000 DDATA, DDEATH and DBIRTH")
        self.assertEqual(got[0].type, "NBIRTH")
        self.assertEqual([m.seq() for m in got], [i % 256 for i in range(len(got))])
        self.assertEqual([m.type for m in got[-2:]], ["DDEATH", "DBIRTH"])
        self.assertTrue(all((m.qos, m.retain) == (0, False) for m in got))


class ReportByException(Case):
    def test_only_metrics_whose_value_or_quality_changed_are_sent_one_ddata_a_cycle(self):
        node = self.fixture.node([LINE1])
        node.ok("online line1 " + LINE1_VALUES)
        births = self.births(node)
        cycles = [  # (cycle, the metrics its DDATA carries as {name: (value, quality)}, or None)
            ("Count=65535 Tank.Level=2.5@1700000099999 Recipe=Blue", None),
            ("Count=1 Tank.Level=2.5 Tank.Full=false", {"Count": (1, sp.GOOD)}),
            ("Motor.Speed=-1200", {"Motor/Speed": (-1200, sp.GOOD)}),
            ("Motor.Speed=-1200 Offset=-70000:stale", {"Offset": (-70000, sp.STALE)}),
            ("Tank.Level=nan", {"Tank/Level": ("nan", sp.GOOD)}),
            ("Tank.Level=nan Recipe=Red Total=0:bad",
             {"Recipe": ("Red", sp.GOOD), "Total": (0, sp.BAD)}),
            ("Tank.Full=null:bad Count=1", {"Tank/Full": (None, sp.BAD)}),
            ("Tank.Full=null:bad Count=1 Recipe=Red", None),
        ]
        datatypes = {m.name: m.datatype for m in births[1].payload.metrics}
        sent = []
        for cycle, carried in cycles:
            node.ok("cycle line1 " + cycle)
            if carried:
                sent.append(carried)
        got = self.subscriber.wait_for(len(sent), "a DDATA for each cycle that changed", 2)
        for message, carried in zip(got, sent):
            self.assertEqual(message.topic, node.topic("DDATA", "line1"))
            named = sp.metrics(message.payload)
            self.assertEqual(sorted(named), sorted(carried), message)
            for name, (value, quality) in carried.items():
                metric = named[name]
                self.assertFalse(metric.HasField("datatype"), "DDATA carries no datatype")
                self.assertTrue(metric.HasField("timestamp"), name)
                read = sp.value(metric, datatypes[name])
                if value == "nan":
                    self.assertTrue(math.isnan(read), name)
                else:
                    self.assertEqual(read, value, name)
                self.assertEqual(metric.is_null, value is None, name)
                self.assertEqual(sp.properties(metric)["Quality"].int_value, quality, name)
        # Nothing was sent for the unchanged cycles: the seq has no gap, and the
        # next message is the next cycle's.
        self.assertEqual([m.seq() for m in got], list(range(2, 2 + len(sent))))
        node.ok("cycle line1 Count=2")
        following = self.subscriber.next("the DDATA after the unchanged cycle", 2 + len(sent))
        self.assertEqual(sorted(sp.metrics(following.payload)), ["Count"])

    def test_a_cycle_the_node_refuses_changes_nothing_and_sends_nothing(self):
        node = self.fixture.node([LINE1])
        node.ok("online line1 " + LINE1_VALUES)
        self.births(node)
        for cycle, why in [
            ("line1 Motor.Speed=40000", "not of its kind"),
            ("line1 Count=70000", "not of its kind"),
            ("line1 Count=3 Count=4", "comes twice"),
            ("7", "there is no device 7"),
            ("line1 Nothing=1", "no tag"),
        ]:
            self.assertIn(why, node.send("cycle " + cycle), cycle)
        node.ok("cycle line1 Count=5")
        following = self.subscriber.next("the DDATA of the cycle after", 2)
        self.assertEqual(following.seq(), 2)
        self.assertEqual(sorted(sp.metrics(following.payload)), ["Count"])


class Rebirth(Case):
    def test_a_rebirth_command_resends_every_birth_with_the_same_bdseq(self):
        node = self.fixture.node([LINE1, LINE2])
        node.ok("online line1 " + LINE1_VALUES)
        node.ok("online line2 Flow=1")
        first = self.births(node, devices=2)
        node.ok("cycle line1 Count=9")
        self.subscriber.wait_for(1, "the DDATA", 3)
        for payload in (sp.rebirth_command(False), b"\xff\xff not a payload"):
            self.subscriber.publish(node.topic("NCMD"), payload)
        self.subscriber.publish(node.topic("NCMD"), sp.rebirth_command())
        again = self.births(node, devices=2, after=4)
        self.assertEqual(self.bdseq(again[0]), self.bdseq(first[0]))
        self.assertEqual([m.seq() for m in again], [0, 1, 2])
        self.assertEqual(sp.value(sp.metrics(again[1].payload)["Count"]), 9, "the births carry the values now")
        node.wait_log("NCMD that is no Sparkplug B payload was ignored")
        node.ok("cycle line2 Flow=2")
        self.assertEqual(self.subscriber.next("the DDATA after the rebirth", 7).seq(), 3)


class DeviceLoss(Case):
    def test_a_lost_device_sends_ddeath_and_its_return_a_dbirth(self):
        node = self.fixture.node([LINE1, LINE2])
        node.ok("online line1 " + LINE1_VALUES)
        node.ok("online line2 Flow=1")
        self.births(node, devices=2)
        node.ok("lost line1")
        self.assertIn("not online", node.send("cycle line1 Count=3"))
        node.ok("lost line1")  # lost again: nothing more to say
        node.ok("cycle line2 Flow=2")
        node.ok("online line1 " + LINE1_VALUES.replace("Count=65535", "Count=4"))
        ddeath, ddata, dbirth = self.subscriber.wait_for(3, "DDEATH, DDATA and DBIRTH", 3)
        self.assertEqual((ddeath.topic, ddeath.seq()), (node.topic("DDEATH", "line1"), 3))
        self.assertEqual(list(ddeath.payload.metrics), [])
        self.assertTrue(ddeath.payload.HasField("timestamp"))
        self.assertEqual((ddata.topic, ddata.seq()), (node.topic("DDATA", "line2"), 4))
        self.assertEqual((dbirth.topic, dbirth.seq()), (node.topic("DBIRTH", "line1"), 5))
        named = sp.metrics(dbirth.payload)
        self.assertEqual(len(named), 7, "a DBIRTH carries every metric")
        self.assertEqual(sp.value(named["Count"]), 4)


class Commands(Case):
    LINE = ("line1=Count:UInt16::w,Speed:Int16:rpm:w,Level:Float:m:w,Full:Boolean::w,"
            "Recipe:String::w,Total:UInt32:l")
    VALUES = "Count=1 Speed=-1200 Level=2.5 Full=false Recipe=Blue Total=9"

    def dcmd(self, node, *metrics):
        self.subscriber.publish(node.topic("DCMD", "line1"), sp.device_command(metrics))

    def commands(self, node, after):
        return [line for line in node.log[after:] if line.startswith("command ")]

    def ddata(self, node, cycle, after, what):
        node.ok("cycle line1 " + cycle)
        message = self.subscriber.next(what, after)
        self.assertEqual(message.topic, node.topic("DDATA", "line1"))
        return message

    def test_a_dcmd_reaches_the_handler_and_the_read_back_value_is_sent_even_unchanged(self):
        node = self.fixture.node([self.LINE])
        node.ok("online line1 " + self.VALUES)
        self.births(node)
        mark = len(node.log)
        self.dcmd(node, ("Count", None, sp.UINT16, "int_value", 7),
                  ("Speed", None, None, "int_value", 2**32 - 5),
                  ("Level", None, sp.FLOAT, "float_value", 3.25),
                  ("Full", None, sp.BOOLEAN, "boolean_value", True),
                  ("Recipe", None, sp.STRING, "string_value", "Red"))
        node.wait_log("^command line1 Recipe=Red$", mark)
        self.assertEqual(self.commands(node, mark),
                         ["command line1 Count=7", "command line1 Speed=-5", "command line1 Level=3.25",
                          "command line1 Full=true", "command line1 Recipe=Red"])
        # The line took Count and Level; Speed, Full and Recipe read back as they were.
        read_back = "Count=7 Speed=-1200 Level=3.25 Full=false Recipe=Blue Total=9"
        message = self.ddata(node, read_back, 2, "the DDATA after the DCMD")
        named = sp.metrics(message.payload)
        self.assertEqual(sorted(named), ["Count", "Full", "Level", "Recipe", "Speed"],
                         "every metric a DCMD named, changed or not")
        self.assertEqual((sp.value(named["Count"]), sp.value(named["Speed"], sp.INT16),
                          named["Level"].float_value, named["Full"].boolean_value,
                          named["Recipe"].string_value), (7, -1200, 3.25, False, "Blue"))
        node.ok("cycle line1 " + read_back)
        message = self.ddata(node, "Total=10", 3, "the DDATA after an unchanged cycle")
        self.assertEqual((sorted(sp.metrics(message.payload)), message.seq()), (["Total"], 3),
                         "once sent, an unchanged metric is not sent again")

    def test_a_refused_dcmd_is_logged_with_its_reason_and_the_metric_sent_as_it_is(self):
        node = self.fixture.node([self.LINE])
        node.ok("online line1 " + self.VALUES)
        self.births(node)
        mark = len(node.log)
        refused = [  # (metric, the reason logged)
            (("Total", None, sp.UINT32, "int_value", 5), "'Total' refused: it is read-only"),
            (("Count", None, sp.FLOAT, "float_value", 5.0), "'Count' refused: datatype 9 is not"),
            (("Speed", None, None, "int_value", 40000), "'Speed' refused: the value 40000 is out"),
            (("Level", None, None, "string_value", "high"), "'Level' refused: its value is not of"),
            (("Full", None, sp.BOOLEAN, None, None), "'Full' refused: it carries no value"),
            (("Nothing", None, sp.BOOLEAN, "boolean_value", True), "'Nothing' refused: the device has no"),
            ((None, 3, sp.UINT16, "int_value", 5), "'' refused: it names no metric"),
        ]
        self.dcmd(node, *[metric for metric, _ in refused])
        for _, reason in refused:
            node.wait_log(re.escape("DCMD for device line1: metric " + reason), mark)
        self.subscriber.publish(node.topic("DCMD", "line1"), b"\xff\xff not a payload")
        node.wait_log("DCMD for device line1 ignored: it is no Sparkplug B payload", mark)
        self.assertEqual(self.commands(node, mark), [], "nothing refused reaches the handler")
        message = self.ddata(node, self.VALUES, 2, "the DDATA after the refused DCMD")
        named = sp.metrics(message.payload)
        self.assertEqual(sorted(named), ["Count", "Full", "Level", "Speed", "Total"])
        self.assertEqual(sp.value(named["Total"]), 9, "the value as read, not the one asked for")


class PrimaryHost(Case):
    """Births only while the primary host is online; what changes meanwhile
    is buffered on disk and follows the next births, historical, in order."""

    def host_node(self, *extra):
        return self.fixture.node([LINE2], extra=["--primary-host", "scada", "--buffer",
                                                 self.fixture.buffer] + list(extra))

    def historical(self, count, after):
        got = self.subscriber.wait_for(count, "%d historical DDATA" % count, after)
        for message in got:
            self.assertEqual(message.topic, "spBv1.0/Plant/DDATA/Edge1/line2")
            self.assertTrue(all(m.is_historical for m in message.payload.metrics), message)
        return [(m.float_value, m.timestamp) for message in got for m in message.payload.metrics]

    def dropped(self, nbirth):
        metric = sp.metrics(nbirth.payload)["Store and Forward/Dropped"]
        self.assertEqual(metric.datatype, sp.UINT64)
        return metric.long_value

    def test_births_wait_for_the_host_and_changes_while_it_is_offline_follow_as_historical(self):
        node = self.host_node()
        node.ok("online line2 Flow=0")
        node.wait_log("waiting for the primary host scada to be online")
        self.assertEqual(self.subscriber.messages, [], "nothing before the host is online")
        self.subscriber.state("scada", True, 1000)
        nbirth, _ = self.births(node)
        first = self.bdseq(nbirth)
        self.assertEqual(self.dropped(nbirth), 0)
        self.assertEqual([value for value, _ in self.historical(1, 2)], [0.0],
                         "what was read before the host was first online follows its births too")
        node.ok("cycle line2 Flow=1")
        live = self.subscriber.next("the live DDATA", 3)
        self.assertFalse(live.payload.metrics[0].is_historical)
        mark = len(node.log)
        self.subscriber.state("scada", False, 2000)
        self.assert_death(self.subscriber.next("NDEATH once the host is offline", 4), first)
        node.wait_log("waiting for the primary host scada to be online", mark)
        self.subscriber.state("scada", True, 500)
        node.wait_log("a STATE of the primary host scada was ignored: its timestamp 500 is older", mark)
        changes = [(float(i), 1700000000000 + i) for i in range(2, 22)]
        for value, read in changes:
            node.ok("cycle line2 Flow=%g@%d" % (value, read))
        self.subscriber.state("scada", True, 3000)
        nbirth, dbirth = self.births(node, after=5)
        self.assertEqual(self.bdseq(nbirth), (first + 1) % 256, "a new session, the next bdSeq")
        self.assertEqual(sp.metrics(dbirth.payload)["Flow"].float_value, 21.0, "the birth is of now")
        self.assertEqual(self.historical(len(changes), 7), changes, "every change, in order")
        node.ok("cycle line2 Flow=22")
        following = self.subscriber.next("the DDATA after the historical ones", 7 + len(changes))
        self.assertFalse(following.payload.metrics[0].is_historical)
        self.assertEqual(following.seq(), 2 + len(changes), "historical DDATA take their seq too")

    def test_a_full_buffer_drops_the_oldest_and_reports_how_many(self):
        node = self.host_node("--buffer-limit", "5")
        node.wait_log("waiting for the primary host scada to be online")
        node.ok("online line2 Flow=0")
        for i in range(1, 13):
            node.ok("cycle line2 Flow=%d" % i)
        node.wait_log(r"the store-and-forward buffer is full \(5 changes\)")
        self.subscriber.state("scada", True, 1000)
        nbirth, _ = self.births(node)
        self.assertEqual(self.dropped(nbirth), 8)
        self.assertEqual([value for value, _ in self.historical(5, 2)], [8.0, 9.0, 10.0, 11.0, 12.0])
        node.wait_log("8 changes were dropped while the buffer was full")
        self.assertEqual(len([line for line in node.log if "buffer is full" in line]), 1,
                         "one message an overflow")

    def test_buffered_changes_outlive_a_kill_9(self):
        node = self.host_node()
        node.wait_log("waiting for the primary host scada to be online")
        node.ok("online line2 Flow=0")
        for i in range(1, 6):
            node.ok("cycle line2 Flow=%d" % i)
        node.kill()
        self.assertEqual(self.subscriber.next("the will", 0).type, "NDEATH")
        node = self.host_node()
        node.wait_log("the store-and-forward buffer holds 6 changes not yet sent")
        node.ok("online line2 Flow=6")
        node.wait_log("waiting for the primary host scada to be online")
        self.subscriber.state("scada", True, 1000)
        self.births(node, after=1)
        self.assertEqual([value for value, _ in self.historical(7, 3)], [0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0])


class StuckBroker(Case):
    def test_a_broker_that_takes_nothing_is_given_up_on_and_no_change_is_lost(self):
        """Every change either reached the socket or is in the buffer, in order."""
        stuck = HangingBroker()
        self.addCleanup(stuck.close)
        node = Node(stuck.port, self.fixture.state, ["line2=Count:UInt32"],
                    extra=["--buffer", self.fixture.buffer])
        self.fixture.nodes.append(node)
        stuck.accept_session()
        node.ok("online line2 Count=0")
        fed = 0
        while not any("wait for a broker that takes none" in line for line in node.log):
            self.assertLess(fed, 1000000, "the node never gave up on the broker")
            node.ok("burst line2 Count %d 20000" % (fed + 1))
            fed += 20000
        node.wait_log("more than 10000 messages wait for a broker that takes none")
        node.kill()
        written = []
        for topic, payload in stuck.drain():
            if topic.endswith("/DDATA/Edge1/line2"):
                written += [metric.int_value for metric in sp.decode(payload).metrics
                            if metric.WhichOneof("value") is not None]
        with sqlite3.connect(self.fixture.buffer) as db:
            buffered = [row[0] for row in db.execute("SELECT value FROM changes ORDER BY id")]
        # The online reading (0) given before the births were out is buffered and
        # follows as historical, on the wire or still in the buffer: not one of
        # the burst's changes, which count from 1.
        written = [value for value in written if value != 0]
        buffered = [value for value in buffered if value != 0]
        self.assertGreater(len(buffered), 10000, "what waited went to the buffer")
        # A change leaves the buffer only once it was written, so a kill between
        # the two may leave the last ones written in the buffer as well: at least
        # once, never lost, in order.
        self.assertEqual(written, list(range(1, len(written) + 1)), "in order on the wire")
        self.assertTrue(buffered and buffered[0] <= len(written) + 1,
                        "no change between the wire and the buffer lost")
        self.assertEqual(buffered, list(range(buffered[0], fed + 1)), "in order in the buffer")


class Security(Case):
    """TLS against a throwaway CA, and a password that logs in but never shows."""

    SECRET = "pw-" + os.urandom(8).hex()

    def setUp(self):
        self.fixture = None

    def tearDown(self):
        if self.fixture:
            self.fixture.close()

    def start(self, secure):
        self.fixture = Fixture(secure)
        self.subscriber = self.fixture.subscriber
        return self.fixture.broker.secure_port

    def node(self, name, port, extra, env=None):
        return self.fixture.node([LINE2], port=port, node=name, extra=extra, env=env,
                                 state=os.path.join(self.fixture.folder, name + ".bdseq"))

    def nodes_heard(self):
        return {message.topic.split("/")[3] for message in self.subscriber.messages}

    def test_tls_checks_the_broker_against_the_ca_and_shows_the_client_certificate(self):
        files = {}

        def secure(folder):
            files.update(make_certificates(folder))
            return ("cafile %s\ncertfile %s\nkeyfile %s\nrequire_certificate true\nallow_anonymous true"
                    % (files["ca.pem"], files["server.pem"], files["server.key"]))
        port = self.start(secure)
        client = ["--cert-file", files["client.pem"], "--key-file", files["client.key"]]
        good = self.node("Edge1", port, ["--ca-file", files["ca.pem"]] + client)
        good.ok("online line2 Flow=1")
        self.births(good)
        good.ok("cycle line2 Flow=2")
        self.assertEqual(self.subscriber.next("a DDATA over TLS", 2).type, "DDATA")
        for name, extra, why in [
            ("Edge2", ["--ca-file", files["other-ca.pem"]] + client, "certificate verify failed"),
            ("Edge3", ["--ca-file", files["ca.pem"]], "connection to the broker lost"),  # no certificate
        ]:
            node = self.node(name, port, extra)
            node.ok("online line2 Flow=1")
            node.wait_log(why)
            self.assertNotIn("online: NBIRTH", " ".join(node.log), name)
        self.assertEqual(self.nodes_heard(), {"Edge1"})
        for options, why in [(["--cert-file", files["client.pem"]], "given together"),
                             (client, "give the CA file"),
                             (["--ca-file", os.path.join(self.fixture.folder, "none.pem")],
                              "cannot use the TLS files")]:
            node = self.node("Edge4", port, options)
            self.assertEqual(node.process.wait(PATIENCE), 1, options)
            node.wait_log(why)

    def test_a_password_from_a_file_or_the_environment_logs_in_and_never_shows(self):
        def secure(folder):
            passwords = os.path.join(folder, "passwords")
            subprocess.run(["mosquitto_passwd", "-b", "-c", passwords, "edge", self.SECRET], check=True,
                           capture_output=True, timeout=PATIENCE)
            return "password_file %s\nallow_anonymous false" % passwords
        port = self.start(secure)
        secret_file = os.path.join(self.fixture.folder, "edge.password")
        with open(os.open(secret_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
            out.write(self.SECRET + "\n")
        variable = "VIDID_TEST_BROKER_PASSWORD"
        right = dict(os.environ, **{variable: self.SECRET})
        wrong = dict(os.environ, **{variable: self.SECRET[::-1]})
        nodes = []
        for name, extra, env, admitted in [
            ("Edge1", ["--password-file", secret_file], None, True),
            ("Edge2", ["--password-env", variable], right, True),
            ("Edge3", ["--password-env", variable], wrong, False),
            ("Edge4", [], None, False),  # a user name alone
        ]:
            node = self.node(name, port, ["--username", "edge"] + extra, env)
            nodes.append(node)
            node.ok("online line2 Flow=1")
            node.wait_log("online: NBIRTH" if admitted else "the broker refused the connection")
        self.subscriber.wait_for(4, "the births of Edge1 and Edge2")
        os.chmod(secret_file, 0o640)
        for name, extra, env, why in [
            ("Edge5", ["--password-file", secret_file], None, "has mode 0640: its group or others may read"),
            ("Edge6", ["--password-env", variable], dict(os.environ), variable + ", which should hold"),
            ("Edge7", ["--password-file", secret_file, "--password-env", variable], right, "not from both"),
        ]:
            node = self.node(name, port, ["--username", "edge"] + extra, env)
            nodes.append(node)
            self.assertEqual(node.process.wait(PATIENCE), 1, name)
            node.wait_log(why)
        for node in nodes:
            node.stop()
            self.assertNotIn(self.SECRET, "\n".join(node.log + node.answers), node.node)
            self.assertNotIn(self.SECRET[::-1], "\n".join(node.log + node.answers), node.node)
        self.assertEqual(self.nodes_heard(), {"Edge1", "Edge2"})


class PlannedStop(Case):
    def test_a_planned_stop_sends_what_is_queued_then_ndeath_then_ends(self):
        for version in ("5", "3.1.1"):
            with self.subTest(mqtt=version):
                start = len(self.subscriber.messages)
                node = self.fixture.node([LINE2], version=version, node="Edge" + version[0])
                node.ok("online line2 Flow=1")
                nbirth, _ = self.births(node, after=start)
                node.ok("cycle line2 Flow=2")
                self.assertEqual(node.stop(), 0)
                ddata, death = self.subscriber.wait_for(2, "DDATA and NDEATH", start + 2)
                self.assertEqual(ddata.type, "DDATA")
                self.assert_death(death, self.bdseq(nbirth))
                node.wait_log("NDEATH sent, bdSeq %d" % self.bdseq(nbirth))


class SilentBroker(Case):
    def test_a_broker_that_never_answers_is_given_up_on_and_tried_again_with_a_new_bdseq(self):
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen(4)
            silent.settimeout(PATIENCE)
            node = Node(silent.getsockname()[1], self.fixture.state, [LINE2])
            self.fixture.nodes.append(node)
            first, _ = silent.accept()
            node.wait_log("the broker did not answer within")
            second, _ = silent.accept()
            first.close()
            second.close()
        with open(self.fixture.state) as state:
            self.assertEqual(state.read(), "1\n", "each CONNECT that went out had a bdSeq of its own")
        self.assertEqual(node.stop(), 0)


if __name__ == "__main__":
    unittest.main()
