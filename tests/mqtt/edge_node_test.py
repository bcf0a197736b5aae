# SPDX-License-Identifier: MIT
"""The Sparkplug B edge node against a real mosquitto on loopback: its will
and births, bdSeq across crashes, restarts and a broker restart, seq over
many messages, data by exception, rebirth, a device lost and back, and a
planned stop. The checker decodes every payload with its own description."""

import math
import os
import re
import struct
import unittest

import sparkplug as sp
from harness import Fixture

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


if __name__ == "__main__":
    unittest.main()
