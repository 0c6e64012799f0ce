#!/usr/bin/env python3
"""Cuts the seed corpora of the capture fuzz targets from the sample captures
in tests/fixtures/pcap: frames (with the decoder's link-type byte in front),
bare IP packets, and TCP/UDP payloads that carry TLS ClientHellos, HTTP
requests, DNS and QUIC. Rerun after changing the captures; the output is
written under fuzz/corpus/ and replaces files of the same name."""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PCAPS = os.path.join(ROOT, "tests", "fixtures", "pcap")
CORPUS = os.path.join(ROOT, "fuzz", "corpus")

# The order of kLinkTypes in decoder_fuzz.cc: the first input byte indexes it.
LINK_INDEX = {0: 0, 1: 1, 9: 2, 12: 3, 50: 4, 101: 5, 108: 6, 113: 7, 228: 8, 229: 9, 276: 10}


def read_pcap(path):
    data = open(path, "rb").read()
    magic = data[:4]
    if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1"):
        end = "<"
    elif magic in (b"\xa1\xb2\xc3\xd4", b"\xa1\xb2\x3c\x4d"):
        end = ">"
    elif magic == b"\x0a\x0d\x0d\x0a":
        yield from read_pcapng(data)
        return
    else:
        raise ValueError(path + ": not a capture")
    link = struct.unpack(end + "I", data[20:24])[0]
    pos = 24
    while pos + 16 <= len(data):
        incl = struct.unpack(end + "I", data[pos + 8:pos + 12])[0]
        yield link, data[pos + 16:pos + 16 + incl]
        pos += 16 + incl


def read_pcapng(data):
    pos, links, end = 0, [], "<"
    while pos + 12 <= len(data):
        btype = data[pos:pos + 4]
        if btype == b"\x0a\x0d\x0d\x0a":
            end = "<" if data[pos + 8:pos + 12] == b"\x4d\x3c\x2b\x1a" else ">"
        btype, blen = struct.unpack(end + "II", data[pos:pos + 8])
        body = data[pos + 8:pos + blen - 4]
        if btype == 1:
            links.append(struct.unpack(end + "H", body[:2])[0])
        elif btype == 6:
            iface, _, _, cap = struct.unpack(end + "IIII", body[:16])
            yield links[iface], body[20:20 + cap]
        pos += blen


def ip_of(link, frame):
    if link == 1:
        off, etype = 14, struct.unpack(">H", frame[12:14])[0]
        while etype == 0x8100:
            etype = struct.unpack(">H", frame[off + 2:off + 4])[0]
            off += 4
        return frame[off:] if etype in (0x0800, 0x86DD) else None
    if link == 113:
        return frame[16:]
    if link == 276:
        return frame[20:]
    if link in (0, 108):
        return frame[4:]
    if link in (12, 101, 228, 229):
        return frame
    return None


def payload_of(ip):
    if len(ip) < 20:
        return None, None
    if ip[0] >> 4 == 4:
        proto, start = ip[9], (ip[0] & 15) * 4
    elif ip[0] >> 4 == 6 and len(ip) >= 40:
        proto, start = ip[6], 40
    else:
        return None, None
    seg = ip[start:]
    if proto == 6 and len(seg) >= 20:
        return "tcp", seg[(seg[12] >> 4) * 4:]
    if proto == 17 and len(seg) >= 8:
        return "udp", seg[8:]
    return None, None


def wrap(ip):
    """The same IP packet under the link layers no sample capture has."""
    v6 = ip[0] >> 4 == 6
    yield 0, struct.pack("<I", 30 if v6 else 2) + ip
    yield 108, struct.pack(">I", 30 if v6 else 2) + ip
    yield 9, b"\xff\x03" + (b"\x00\x57" if v6 else b"\x00\x21") + ip
    yield 50, b"\x0f\x00" + (b"\x86\xdd" if v6 else b"\x08\x00") + ip
    yield 276, (b"\x86\xdd" if v6 else b"\x08\x00") + b"\x00\x00" + b"\x00\x00\x00\x01" + \
        b"\x00\x01\x00\x06" + b"\x00" * 8 + ip
    yield 229 if v6 else 228, ip


def write(target, name, blob):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(blob)


def main():
    for fname in sorted(os.listdir(PCAPS)):
        if not fname.endswith((".pcap", ".pcapng")):
            continue
        stem = fname.rsplit(".", 1)[0]
        seen, wrapped, payloads = set(), False, 0
        for n, (link, frame) in enumerate(read_pcap(os.path.join(PCAPS, fname))):
            ip = ip_of(link, frame)
            if ip is None:
                continue
            kind, payload = payload_of(ip)
            # One frame per kind of content: the first of each transport and
            # payload start, at most six a capture.
            key = (kind, bytes(payload[:2]) if payload else b"")
            if key in seen or len(seen) >= 6:
                continue
            seen.add(key)
            write("decoder", "%s-%d" % (stem, n), bytes([LINK_INDEX[link]]) + frame)
            write("heuristics", "%s-%d" % (stem, n), ip)
            if not wrapped:
                wrapped = True
                for other, f in wrap(ip):
                    write("decoder", "%s-%d-link%d" % (stem, n, other), bytes([LINK_INDEX[other]]) + f)
            if payload and payloads < 3 and (payload[:1] == b"\x16" or payload[:4] in (
                    b"GET ", b"POST", b"CONN", b"HEAD") or kind == "udp"):
                payloads += 1
                write("host_extract", "%s-%d" % (stem, n), payload)
    return 0


if __name__ == "__main__":
    sys.exit(main())
