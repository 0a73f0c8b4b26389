#!/usr/bin/python3
"""Independent reader of the configuration store files.

    store_reader.py MANIFEST KEY

MANIFEST lists, one a line, "<file> <key name as UTF-8 hex> <plain value as
hex, or - for empty>", with files relative to the manifest's folder. Each
file must be a compound file whose only elements are the storage "QLM", in
it the storage "ComCfg", in that one stream per listed key; each stream must
be the RC4 encryption of its value under KEY (the store key, ASCII).
Debian's python3-olefile reads the files; RC4 is written out here.
"""
import collections
import os
import sys

import olefile


def rc4(key, data):
    state = list(range(256))
    j = 0
    for i in range(256):
        j = (j + state[i] + key[i % len(key)]) & 0xFF
        state[i], state[j] = state[j], state[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) & 0xFF
        j = (j + state[i]) & 0xFF
        state[i], state[j] = state[j], state[i]
        out.append(byte ^ state[(state[i] + state[j]) & 0xFF])
    return bytes(out)


def check_file(path, values, key):
    problems = []
    if not olefile.isOleFile(path):
        return [f"{path}: not a compound file"]
    with olefile.OleFileIO(path) as ole:
        elements = sorted("/".join(e) for e in ole.listdir(streams=True, storages=True))
        expected = sorted(["QLM", "QLM/ComCfg"] + [f"QLM/ComCfg/{name}" for name in values])
        if elements != expected:
            problems.append(f"{path}: elements {elements}, expected {expected}")
        for name, plain in values.items():
            entry = ["QLM", "ComCfg", name]
            if not ole.exists("/".join(entry)) or ole.get_type(entry) != olefile.STGTY_STREAM:
                problems.append(f"{path}: no stream {name}")
                continue
            stored = ole.openstream(entry).read()
            if rc4(key, stored) != plain:
                problems.append(f"{path}: {name} decrypts to {rc4(key, stored).hex()}, "
                                f"expected {plain.hex()}")
    return problems


def main():
    manifest, key = sys.argv[1], sys.argv[2].encode("ascii")
    folder = os.path.dirname(manifest)
    files = collections.OrderedDict()
    with open(manifest, encoding="ascii") as lines:
        for line in lines:
            name, key_hex, value_hex = line.split()
            value = b"" if value_hex == "-" else bytes.fromhex(value_hex)
            files.setdefault(name, {})[bytes.fromhex(key_hex).decode("utf-8")] = value
    if not files:
        print("empty manifest")
        return 1
    problems = []
    for name, values in files.items():
        problems += check_file(os.path.join(folder, name), values, key)
    for problem in problems:
        print(problem)
    print(f"{len(files)} store files read, {sum(map(len, files.values()))} values,"
          f" {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
