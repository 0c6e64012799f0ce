#!/usr/bin/env python3
"""Writes a capture of many short, distinct flows cut from sample captures.

usage: short_flows.py [--packets N] [--per-flow K] [--rate R] OUT IN.pcap...

Every TCP/UDP conversation of the inputs (classic pcap, Ethernet) is cut to
its first K packets (default 10). Copies of the cut conversations are laid
out until N packets (default 300000) are written: copy c of a conversation
gets a client port of its own (the port of the side that sent its first
packet), so every copy is a flow of its own, and checksums are adjusted to
match. Copies start R per second (default 10000) in the order of the
inputs, keep their packets' original spacing (gaps capped at one second) and
are interleaved by time, as on a busy link. Deterministic: the same inputs
give the same bytes. Prints the number of packets and flows written.
"""
import heapq
import struct
import sys

ETH_IPV4, ETH_IPV6, ETH_VLAN = 0x0800, 0x86DD, 0x8100


def read_pcap(path):
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:4]
    if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1"):
        endian = "<"
    elif magic in (b"\xa1\xb2\xc3\xd4", b"\xa1\xb2\x3c\x4d"):
        endian = ">"
    else:
        sys.exit("%s: not a classic pcap file" % path)
    nano = magic in (b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d")
    linktype = struct.unpack(endian + "I", data[20:24])[0]
    if linktype != 1:
        sys.exit("%s: link type %d, only Ethernet is handled" % (path, linktype))
    off = 24
    while off + 16 <= len(data):
        sec, frac, incl, _ = struct.unpack(endian + "IIII", data[off:off + 16])
        off += 16
        usec = frac // 1000 if nano else frac
        yield sec * 1_000_000 + usec, bytearray(data[off:off + incl])
        off += incl


def transport(frame):
    """(protocol, src, dst, l4 offset, checksum offset) or None."""
    off, ethertype = 14, struct.unpack("!H", frame[12:14])[0]
    while ethertype == ETH_VLAN and len(frame) >= off + 4:
        ethertype = struct.unpack("!H", frame[off + 2:off + 4])[0]
        off += 4
    if ethertype == ETH_IPV4 and len(frame) >= off + 20:
        ihl = (frame[off] & 0x0F) * 4
        frag = struct.unpack("!H", frame[off + 6:off + 8])[0]
        if frag & 0x1FFF:
            return None  # later fragments carry no ports
        proto, src, dst = frame[off + 9], bytes(frame[off + 12:off + 16]), bytes(frame[off + 16:off + 20])
        l4 = off + ihl
    elif ethertype == ETH_IPV6 and len(frame) >= off + 40:
        proto, src, dst = frame[off + 6], bytes(frame[off + 8:off + 24]), bytes(frame[off + 24:off + 40])
        l4 = off + 40
    else:
        return None
    if proto == 6 and len(frame) >= l4 + 18:
        return proto, src, dst, l4, l4 + 16
    if proto == 17 and len(frame) >= l4 + 8:
        return proto, src, dst, l4, l4 + 6
    return None


def replace_port(frame, at, csum_at, proto, port):
    old = struct.unpack("!H", frame[at:at + 2])[0]
    frame[at:at + 2] = struct.pack("!H", port)
    csum = struct.unpack("!H", frame[csum_at:csum_at + 2])[0]
    if proto == 17 and csum == 0:
        return  # UDP over IPv4 without a checksum
    # Incremental update (RFC 1624): HC' = ~(~HC + ~m + m').
    s = (~csum & 0xFFFF) + (~old & 0xFFFF) + port
    s = (s & 0xFFFF) + (s >> 16)
    s = (s & 0xFFFF) + (s >> 16)
    new = ~s & 0xFFFF
    if proto == 17 and new == 0:
        new = 0xFFFF
    frame[csum_at:csum_at + 2] = struct.pack("!H", new)


def conversations(paths, per_flow):
    """Each conversation's first packets: [(offset_us, frame, from_client)]."""
    out = []
    for path in paths:
        convs = {}
        for ts, frame in read_pcap(path):
            t = transport(frame)
            if t is None:
                continue
            proto, src, dst, l4, _ = t
            sport, dport = struct.unpack("!HH", frame[l4:l4 + 4])
            a, b = (src, sport), (dst, dport)
            key = (proto,) + ((a, b) if a <= b else (b, a))
            conv = convs.get(key)
            if conv is None:
                conv = convs[key] = {"proto": proto, "client": a, "server": b, "last": ts,
                                     "at": 0, "packets": []}
                out.append(conv)
            if len(conv["packets"]) >= per_flow:
                continue
            # Original spacing, gaps capped at a second (and never negative).
            conv["at"] += min(max(ts - conv["last"], 0), 1_000_000)
            conv["last"] = ts
            conv["packets"].append((conv["at"], frame, a == conv["client"]))
    return out


def main(argv):
    args = {"--packets": 300_000, "--per-flow": 10, "--rate": 10_000}
    files = []
    i = 0
    while i < len(argv):
        if argv[i] in args:
            args[argv[i]] = int(argv[i + 1])
            i += 2
        else:
            files.append(argv[i])
            i += 1
    if len(files) < 2:
        sys.exit(__doc__)
    out_path, inputs = files[0], files[1:]
    convs = conversations(inputs, args["--per-flow"])
    if not convs:
        sys.exit("no TCP or UDP conversation in the inputs")

    # Copy c of every conversation, in input order, until enough packets.
    copies = []
    total = 0
    while total < args["--packets"]:
        for conv in convs:
            if total >= args["--packets"]:
                break
            copies.append(conv)
            total += len(conv["packets"])

    # A fresh client port per copy: a counter per (protocol, client address,
    # server), so copies never meet and the original ports never repeat.
    counters = {}
    used = set()
    events = []  # (time, sequence, frame) for the merge by time
    step = 1_000_000 // args["--rate"]
    seq = 0
    flows = 0
    for n, conv in enumerate(copies):
        tuple_key = (conv["proto"], conv["client"][0], conv["server"])
        count = counters.get(tuple_key, 0)
        while True:
            count += 1
            port = 1024 + (conv["client"][1] + count * 7919) % 64000
            flow = tuple_key + (port,)
            if flow not in used:
                break
        if count > 64000:
            sys.exit("too many copies of one client-server pair for distinct ports")
        counters[tuple_key] = count
        used.add(flow)
        flows += 2
        start = 1_600_000_000_000_000 + n * step
        for at, frame, from_client in conv["packets"]:
            frame = bytearray(frame)
            _, _, _, l4, csum = transport(frame)
            replace_port(frame, l4 if from_client else l4 + 2, csum, flow[0], port)
            events.append((start + at, seq, frame))
            seq += 1
    events.sort(key=lambda e: (e[0], e[1]))

    with open(out_path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1))
        for ts, _, frame in events:
            f.write(struct.pack("<IIII", ts // 1_000_000, ts % 1_000_000, len(frame), len(frame)))
            f.write(frame)
    print("%d packets, %d conversations (%d one-direction flows at most), from %d cut"
          % (len(events), len(copies), flows, len(convs)))


if __name__ == "__main__":
    main(sys.argv[1:])
