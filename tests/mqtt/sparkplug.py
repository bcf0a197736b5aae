# SPDX-License-Identifier: MIT
"""The checker's own reading of Sparkplug B payloads: the message classes
are built here from a description written from the payload chapter of the
Sparkplug 3.0 standard (field numbers and types), not from the project's
.proto, so that a wrong field number in the node shows as a failure."""

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

F = descriptor_pb2.FieldDescriptorProto
OPTIONAL, REPEATED = F.LABEL_OPTIONAL, F.LABEL_REPEATED

# name: [(field, number, type, label, oneof or None, message type or None)]
MESSAGES = {
    "Payload": [
        ("timestamp", 1, F.TYPE_UINT64, OPTIONAL, None, None),
        ("metrics", 2, F.TYPE_MESSAGE, REPEATED, None, "Metric"),
        ("seq", 3, F.TYPE_UINT64, OPTIONAL, None, None),
        ("uuid", 4, F.TYPE_STRING, OPTIONAL, None, None),
        ("body", 5, F.TYPE_BYTES, OPTIONAL, None, None),
    ],
    "Metric": [
        ("name", 1, F.TYPE_STRING, OPTIONAL, None, None),
        ("alias", 2, F.TYPE_UINT64, OPTIONAL, None, None),
        ("timestamp", 3, F.TYPE_UINT64, OPTIONAL, None, None),
        ("datatype", 4, F.TYPE_UINT32, OPTIONAL, None, None),
        ("is_historical", 5, F.TYPE_BOOL, OPTIONAL, None, None),
        ("is_transient", 6, F.TYPE_BOOL, OPTIONAL, None, None),
        ("is_null", 7, F.TYPE_BOOL, OPTIONAL, None, None),
        ("properties", 9, F.TYPE_MESSAGE, OPTIONAL, None, "PropertySet"),
        ("int_value", 10, F.TYPE_UINT32, OPTIONAL, 0, None),
        ("long_value", 11, F.TYPE_UINT64, OPTIONAL, 0, None),
        ("float_value", 12, F.TYPE_FLOAT, OPTIONAL, 0, None),
        ("double_value", 13, F.TYPE_DOUBLE, OPTIONAL, 0, None),
        ("boolean_value", 14, F.TYPE_BOOL, OPTIONAL, 0, None),
        ("string_value", 15, F.TYPE_STRING, OPTIONAL, 0, None),
        ("bytes_value", 16, F.TYPE_BYTES, OPTIONAL, 0, None),
    ],
    "PropertySet": [
        ("keys", 1, F.TYPE_STRING, REPEATED, None, None),
        ("values", 2, F.TYPE_MESSAGE, REPEATED, None, "PropertyValue"),
    ],
    "PropertyValue": [
        ("type", 1, F.TYPE_UINT32, OPTIONAL, None, None),
        ("is_null", 2, F.TYPE_BOOL, OPTIONAL, None, None),
        ("int_value", 3, F.TYPE_UINT32, OPTIONAL, 0, None),
        ("long_value", 4, F.TYPE_UINT64, OPTIONAL, 0, None),
        ("float_value", 5, F.TYPE_FLOAT, OPTIONAL, 0, None),
        ("double_value", 6, F.TYPE_DOUBLE, OPTIONAL, 0, None),
        ("boolean_value", 7, F.TYPE_BOOL, OPTIONAL, 0, None),
        ("string_value", 8, F.TYPE_STRING, OPTIONAL, 0, None),
    ],
}

# Datatype numbers.
INT16, INT32, INT64, UINT16, UINT32, UINT64, FLOAT, BOOLEAN, STRING = 2, 3, 4, 6, 7, 8, 9, 11, 12
GOOD, STALE, BAD = 192, 500, 0


def _classes():
    file = descriptor_pb2.FileDescriptorProto(name="checker_sparkplug.proto",
                                              package="checker", syntax="proto2")
    for name, fields in MESSAGES.items():
        message = file.message_type.add(name=name)
        if any(oneof is not None for *_, oneof, _ in fields):
            message.oneof_decl.add(name="value")
        for field, number, kind, label, oneof, type_name in fields:
            entry = message.field.add(name=field, number=number, type=kind, label=label)
            if oneof is not None:
                entry.oneof_index = oneof
            if type_name:
                entry.type_name = ".checker." + type_name
    pool = descriptor_pool.DescriptorPool()
    pool.Add(file)
    made = {}
    for name in MESSAGES:
        descriptor = pool.FindMessageTypeByName("checker." + name)
        get = getattr(message_factory, "GetMessageClass", None)
        made[name] = get(descriptor) if get else message_factory.MessageFactory(pool).GetPrototype(descriptor)
    return made


_CLASSES = _classes()
Payload = _CLASSES["Payload"]


def decode(data):
    payload = Payload()
    payload.ParseFromString(data)
    return payload


def properties(metric):
    """A metric's properties as {key: PropertyValue}."""
    return dict(zip(metric.properties.keys, metric.properties.values))


def metrics(payload):
    """A payload's metrics as {name: Metric}."""
    return {metric.name: metric for metric in payload.metrics}


def value(metric, datatype=None):
    """A metric's value as Python sees it, of the datatype its birth gave
    (DDATA carries none): Int16 and Int32 in two's complement over 32 bits."""
    field = metric.WhichOneof("value")
    if field is None:
        return None
    raw = getattr(metric, field)
    if (datatype or metric.datatype) in (INT16, INT32) and raw >= 2**31:
        return raw - 2**32
    return raw


def rebirth_command(flag=True, timestamp=1700000000000):
    """An NCMD payload asking for a rebirth (or, with False, not asking)."""
    payload = Payload(timestamp=timestamp)
    metric = payload.metrics.add(name="Node Control/Rebirth", timestamp=timestamp, datatype=BOOLEAN)
    metric.boolean_value = flag
    return payload.SerializeToString()


def device_command(metrics, timestamp=1700000000000):
    """A DCMD payload: each metric as (name or None, alias or None, datatype or
    None, value field or None, value)."""
    payload = Payload(timestamp=timestamp)
    for name, alias, datatype, field, value in metrics:
        metric = payload.metrics.add(timestamp=timestamp)
        if name is not None:
            metric.name = name
        if alias is not None:
            metric.alias = alias
        if datatype is not None:
            metric.datatype = datatype
        if field is not None:
            setattr(metric, field, value)
    return payload.SerializeToString()
