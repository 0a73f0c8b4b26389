"""Reads the RSA key files of the module signing key (PEM, as openssl writes
them) and writes the public half as the library's ModuleSigningKey.

    rsa_key_file.py PUBLIC_KEY.pem [OUTPUT.cpp]

Without an output file it only checks the key.

The signer of the test fixtures imports read_private_key from here.
"""
import base64
import re
import sys

MODULUS_BITS = 1024
EXPONENT_BYTES = 3
# A tiny exponent lets a record of a few low-order bytes be forged without
# the private key; 65537 is the smallest exponent accepted.
MIN_EXPONENT = 65537


def _pem_body(path):
    text = open(path, encoding="ascii").read()
    match = re.search(r"-----BEGIN ([A-Z ]+)-----(.*?)-----END \1-----", text, re.S)
    if not match:
        raise ValueError(f"{path}: no PEM block")
    return match.group(1), base64.b64decode("".join(match.group(2).split()))


def _der_items(data):
    """The (tag, content) items of one DER level."""
    items, pos = [], 0
    while pos < len(data):
        tag, length = data[pos], data[pos + 1]
        pos += 2
        if length & 0x80:
            size = length & 0x7F
            length = int.from_bytes(data[pos:pos + size], "big")
            pos += size
        items.append((tag, data[pos:pos + length]))
        pos += length
    return items


def _integers(sequence):
    return [int.from_bytes(v, "big") for t, v in _der_items(sequence) if t == 0x02]


def _check(n, e, path):
    if n.bit_length() != MODULUS_BITS:
        raise ValueError(f"{path}: modulus of {n.bit_length()} bits, need {MODULUS_BITS}")
    if e < MIN_EXPONENT:
        raise ValueError(f"{path}: public exponent {e} is too small: below {MIN_EXPONENT} "
                         "signatures can be forged without the private key")
    if e >= 1 << (8 * EXPONENT_BYTES) or e % 2 == 0:
        raise ValueError(f"{path}: public exponent {e} is not odd or does not fit in "
                         f"{EXPONENT_BYTES} bytes")


def read_public_key(path):
    """(n, e) from a PUBLIC KEY or RSA PUBLIC KEY file."""
    kind, der = _pem_body(path)
    sequence = _der_items(der)[0][1]
    if kind == "PUBLIC KEY":  # algorithm, then a bit string with the key
        bit_string = _der_items(sequence)[1][1]
        sequence = _der_items(bit_string[1:])[0][1]
    elif kind != "RSA PUBLIC KEY":
        raise ValueError(f"{path}: {kind} is not an RSA public key")
    n, e = _integers(sequence)[:2]
    _check(n, e, path)
    return n, e


def read_private_key(path):
    """(n, e, d) from a PRIVATE KEY or RSA PRIVATE KEY file."""
    kind, der = _pem_body(path)
    sequence = _der_items(der)[0][1]
    if kind == "PRIVATE KEY":  # version, algorithm, then an octet string with the key
        sequence = _der_items(_der_items(sequence)[2][1])[0][1]
    elif kind != "RSA PRIVATE KEY":
        raise ValueError(f"{path}: {kind} is not an RSA private key")
    _, n, e, d = _integers(sequence)[:4]
    _check(n, e, path)
    return n, e, d


def _c_bytes(value, size):
    data = value.to_bytes(size, "big")
    rows = [", ".join(f"0x{b:02x}" for b in data[i:i + 12]) for i in range(0, size, 12)]
    return ",\n     ".join(rows)


def main(public_key_path, output_path=None):
    n, e = read_public_key(public_key_path)
    if output_path is None:
        return
    source = (
        f"// Generated from {public_key_path.replace(chr(92), '/')} by cmake/rsa_key_file.py.\n"
        '#include "trust/ModuleSigningKey.h"\n\n'
        "const ModuleSigningKeyBytes ModuleSigningKey = {\n"
        f"    {{{_c_bytes(n, MODULUS_BITS // 8)}}},\n"
        f"    {{{_c_bytes(e, EXPONENT_BYTES)}}}}};\n")
    with open(output_path, "w", encoding="ascii") as out:
        out.write(source)


if __name__ == "__main__":
    try:
        main(*sys.argv[1:3])
    except (ValueError, IndexError, TypeError, OSError) as error:
        sys.exit(f"module signing key: {error}")
