#!/usr/bin/python3
"""Independent peer for the configuration service messages.

Uses the pure-Python protobuf runtime with the schema compiled by protoc:
  write FILE   writes messages of the peer's own making for the test program
  check FILE   decodes what the test program wrote and compares the content
  dll FILE     finds the serialised schema inside the built library

The peer reads `key` and `value` as bytes: the Python runtime refuses
non-UTF-8 text in string fields, and both types have the same wire form.
Lines are "kind name hex dump [hex]", with "-" for no bytes; a dump names the
content the same way as the test program's dump does.
"""
import os
import sys

os.environ["PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"] = "python"
sys.path.insert(0, os.environ.get("WEXO_PB2_DIR", "."))

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory  # noqa: E402
import config_service_pb2  # noqa: E402


def variant(name, packed=False, extra_field=False):
    """The schema with byte strings, optionally packed ids and a field 3."""
    proto = descriptor_pb2.FileDescriptorProto()
    config_service_pb2.DESCRIPTOR.CopyToProto(proto)
    proto.name = name
    for message in proto.message_type:
        for field in message.field:
            if field.type == descriptor_pb2.FieldDescriptorProto.TYPE_STRING:
                field.type = descriptor_pb2.FieldDescriptorProto.TYPE_BYTES
            if message.name == "ConfigRequest" and packed:
                field.options.packed = True
        if message.name == "ConfigResponse" and extra_field:
            extra = message.field.add(name="extra", number=3)
            extra.label = descriptor_pb2.FieldDescriptorProto.LABEL_OPTIONAL
            extra.type = descriptor_pb2.FieldDescriptorProto.TYPE_UINT32
    pool = descriptor_pool.DescriptorPool()
    pool.Add(proto)
    factory = message_factory.MessageFactory(pool)
    return {kind: factory.GetPrototype(pool.FindMessageTypeByName(type_name))
            for kind, type_name in (("request", "ConfigRequest"), ("item", "ConfigItem"),
                                    ("set", "ResultSet"), ("response", "ConfigResponse"))}


PEER = variant("peer_bytes.proto")
PEER_EXTRA = variant("peer_extra.proto", packed=True, extra_field=True)


def dump_item(item):
    return "K%s=%s" % (item.key.hex(), item.value.hex())


def dump(kind, message):
    if kind == "request":
        return "R" + "".join("/%d" % cmd for cmd in message.cmd_list)
    if kind == "item":
        return dump_item(message)
    text = "E%d" % message.error_code if message.HasField("error_code") else "E-"
    for result in message.result:
        text += "/S%d" % result.cmd if result.HasField("cmd") else "/S-"
        text += "".join("/" + dump_item(item) for item in result.config_item)
    return text


def response(classes, error_code, sets):
    message = classes["response"](error_code=error_code)
    for cmd, items in sets:
        result = message.result.add(cmd=cmd)
        for key, value in items:
            result.config_item.add(key=key, value=value)
    return message


def peer_messages():
    """(kind, name, message of the peer's making)."""
    binary_key = bytes(range(256))
    long_value = bytes((i * 7) & 0xFF for i in range(300))
    return [
        ("request", "one_id", PEER["request"](cmd_list=[8001])),
        ("request", "ids_and_limits", PEER["request"](cmd_list=[8001, 805, 0, 4294967295])),
        ("request", "empty", PEER["request"]()),
        ("request", "packed", PEER_EXTRA["request"](cmd_list=[8001, 805, 4294967295])),
        ("item", "not_utf8", PEER["item"](key=b"k", value=b"\xff\x00\x80")),
        ("item", "empty_strings", PEER["item"](key=b"", value=b"")),
        ("response", "self_protect",
         response(PEER, 0, [(8001, [(b"SelfProtect", b"\x01\x00\x00\x00")])])),
        ("response", "many_sets",
         response(PEER, 4294967295, [(805, [(b"RptCtl", b"3:-*,-5,;3:+7,;")]), (0, []),
                                     (8001, [(b"", b""), (binary_key, long_value)])])),
        ("response", "unknown_field", PEER_EXTRA["response"](error_code=0, extra=7)),
    ]


def write(path):
    lines = ["descriptor - %s - -" % config_service_pb2.DESCRIPTOR.serialized_pb.hex()]
    for kind, name, message in peer_messages():
        wire = message.SerializeToString()
        # Read back with the plain peer schema: unpacked ids, field 3 unknown.
        plain = PEER[kind].FromString(wire)
        lines.append("%s %s %s %s %s" % (kind, name, wire.hex() or "-", dump(kind, plain),
                                         plain.SerializeToString().hex() or "-"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def check(path):
    if not os.path.exists(path):
        print("missing %s: the test program did not write it" % path)
        return 1
    failures, count = 0, 0
    with open(path) as lines:
        for line in lines:
            kind, name, wire_hex, expected = line.split()
            wire = b"" if wire_hex == "-" else bytes.fromhex(wire_hex)
            message = PEER[kind].FromString(wire)
            problems = []
            if not message.IsInitialized():
                problems.append("required field missing")
            if dump(kind, message) != expected:
                problems.append("decoded %s, expected %s" % (dump(kind, message), expected))
            if message.SerializeToString() != wire:
                problems.append("peer writes %s" % message.SerializeToString().hex())
            count += 1
            if problems:
                failures += 1
                print("%s %s: %s" % (kind, name, "; ".join(problems)))
    print("%d messages decoded, %d disagree" % (count, failures))
    return 1 if failures or count == 0 else 0


def dll(path):
    import pefile
    image = pefile.PE(path)
    schema = config_service_pb2.DESCRIPTOR.serialized_pb
    if image.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]:
        print("%s is not a 32-bit x86 image" % path)
        return 1
    holders = [s.Name.rstrip(b"\0").decode() for s in image.sections if schema in s.get_data()]
    print("schema of %d bytes found in sections %s" % (len(schema), holders))
    return 0 if holders and len(schema) == 225 else 1


if __name__ == "__main__":
    command, target = sys.argv[1], sys.argv[2]
    if command == "write":
        write(target)
        sys.exit(0)
    sys.exit({"check": check, "dll": dll}[command](target))
