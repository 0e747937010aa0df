#!/usr/bin/env python3
"""Seeds for the fuzz targets cut from the shared test captures (see the captures' SOURCES.md):
matcher_fuzz gets single frames, capture_reader_fuzz small whole captures, pipe_fuzz the example
profile and a linked profile with frames behind them. Usage: fuzz/make_seeds.py CAPTURES_DIR."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def frames(path, limit):
    """The first `limit` records of a classic pcap file, as bytes."""
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:4]
    order = "<" if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
    at, out = 24, []
    while at + 16 <= len(data) and len(out) < limit:
        _, _, caplen, _ = struct.unpack(order + "IIII", data[at:at + 16])
        out.append(data[at + 16:at + 16 + caplen])
        at += 16 + caplen
    return out


def is_examined(frame):
    """Ethernet II or SNAP carrying IPv4 (the frames the matcher looks into)."""
    if len(frame) >= 34 and frame[12:14] == b"\x08\x00":
        return True
    return len(frame) >= 42 and frame[14:16] == b"\xaa\xaa" and frame[20:22] == b"\x08\x00"


def write(target, name, data):
    os.makedirs(os.path.join(CORPUS, target), exist_ok=True)
    with open(os.path.join(CORPUS, target, name), "wb") as f:
        f.write(data)


LINKED_PROFILE = """<?xml version="1.0"?>
<IdsSignatureLib><Version>1.1.0</Version><IdsGlobal><IdsSignatureGroupZone>
<IdsSignatureGroup Name="linked">
<IdsSignature Enable="1" Id="00000000000000000000000000000001" Name="source" Severity="5">
<Action Enable="1" PacketProcess="DROP" LogRawTraffic="1"/>
<IdsTrafficCondition>rule tcp, dest = (80), content = "GET " C, msg = source</IdsTrafficCondition>
<SignatureLink>00000000000000000000000000000002</SignatureLink>
</IdsSignature>
<IdsSignature Enable="1" Id="00000000000000000000000000000002" Name="target" Severity="5">
<Action Enable="1" PacketProcess="PASS"/>
<IdsTrafficCondition>rule tcp, source = (80), msg = target</IdsTrafficCondition>
<TriggerExpiration Time="500" PacketNumber="3"/>
</IdsSignature>
<IdsSignature Enable="0" Id="00000000000000000000000000000003" Name="off" Severity="5">
<Action Enable="1"/>
<IdsTrafficCondition>rule udp, dest = (53), msg = dns</IdsTrafficCondition>
<SignatureLink>00000000000000000000000000000001</SignatureLink>
</IdsSignature>
</IdsSignatureGroup>
</IdsSignatureGroupZone></IdsGlobal></IdsSignatureLib>
"""


def frame_records(chosen):
    out = b""
    for i, frame in enumerate(chosen):
        frame = frame[:0xFFFF]
        out += bytes([(i & 1) | ((i % 8) << 1)]) + struct.pack(">H", len(frame)) + frame
    return out


def main():
    captures = sys.argv[1]
    picks = {
        "http-uri-dotdot.pcap": 1, "http-uri-pct2e.pcap": 1, "http-lfi-etc-passwd-tfo.pcap": 16,
        "llc-snap-ipv4-http.pcap": 8, "dns-udp-tunnel-txt.pcap": 4, "icmp-echo-ping.pcap": 2,
        "eth-padded-udp.pcap": 1, "ipv4-options.pcap": 7, "tcp-truncated-snaplen.pcap": 4,
        "ipfrag-http-request.pcap": 2, "http-double-encoded-sqli.pcap": 15,
    }
    session = []
    for name, limit in picks.items():
        chosen = [f for f in frames(os.path.join(captures, name), limit) if is_examined(f)]
        base = name[:-5]
        for i, frame in enumerate(chosen[:4]):
            write("matcher_fuzz", f"{base}-{i}", frame)
        session += chosen[:6]
    for name in ("http-uri-dotdot.pcap", "icmp-echo-bigendian.pcap", "llc-snap-ipv4-http.pcap",
                 "ipv4-truncated-options.pcap", "tcp-truncated-snaplen.pcap", "8023-snap-dtp-nonip.pcap"):
        with open(os.path.join(captures, name), "rb") as f:
            write("capture_reader_fuzz", name[:-5], f.read()[:4096])
    with open(os.path.join(os.path.dirname(HERE), "examples", "profile.xml"), "rb") as f:
        example = f.read()
    sep = b"\n--\n"
    write("pipe_fuzz", "example-then-linked", example + sep + LINKED_PROFILE.encode() + sep +
          frame_records(session[:40]))
    write("pipe_fuzz", "linked-then-example", LINKED_PROFILE.encode() + sep + example + sep +
          frame_records(session[-40:]))


if __name__ == "__main__":
    main()
