#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/ from the protocol's real
frames, AT answers, identity replies and registry files. Run it again after changing a seed; the
files it writes are committed. Other files in those folders, such as the inputs that
scripts/fuzz.sh --update-corpus merged in, are left as they are."""

import pathlib

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"

START, PC, PHONE, ACK_TYPE = 0x1E, 0x10, 0x00, 0x7F


def checksums(frame):
    """The padding byte of an odd length, then the even and the odd checksum."""
    frame = list(frame)
    if len(frame) % 2:
        frame.append(0x00)
    even = odd = 0
    for i, byte in enumerate(frame):
        if i % 2:
            odd ^= byte
        else:
            even ^= byte
    return bytes(frame + [even, odd])


def data_frame(type_, data, count, sequence, destination=PC, source=PHONE, length=None):
    length = len(data) + 2 if length is None else length
    header = [START, destination, source, type_, length >> 8, length & 0xFF]
    return checksums(header + list(data) + [count, sequence])


def ack_frame(type_, sequence, destination=PC, source=PHONE):
    return checksums([START, destination, source, ACK_TYPE, 0x00, 0x02, type_, sequence])


def corrupted(frame):
    return frame[:-1] + bytes([frame[-1] ^ 0xFF])


def deliveries(*chunks):
    """The chunked input format: a length byte before each delivery of bytes that arrive together;
    b"" is a pause that ends a read."""
    out = bytearray()
    for chunk in chunks:
        while len(chunk) > 255:
            out += bytes([255]) + chunk[:255]
            chunk = chunk[255:]
        out += bytes([len(chunk)]) + chunk
    return bytes(out)


def pieces(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)]


def identity_message(text, announced=None):
    announced = len(text) if announced is None else announced
    return bytes([0x00, 0x01, 0x00, 0x16, 0x00, 0x01, 0x01, 0x00, 0x00, announced]) + text


WAKE_UP = bytes([0x55] * 8)
PROBE_ACK = ack_frame(0xDA, 0x60)
IDENTITY = identity_message(b"Phone X")
IDENTITY_FRAME = data_frame(0x1B, IDENTITY, 1, 0x41)
DATA = data_frame(0x15, bytes([0x00, 0x01, 0x00, 0x02, 0x33]), 1, 0x41)
DATA_ODD = data_frame(0xD7, bytes([0x00, 0x01, 0x00]), 1, 0x41)
EMPTY_DATA = data_frame(0x42, b"", 1, 0x60)

FRAME_INPUT = {
    "probe-ack": deliveries(PROBE_ACK),
    "probe-ack-in-pieces": deliveries(*pieces(PROBE_ACK, 3)),
    "negative-ack": deliveries(ack_frame(0xDA, 0x81)),
    "wake-up-then-ack": deliveries(WAKE_UP + PROBE_ACK),
    "identity-reply": deliveries(PROBE_ACK, IDENTITY_FRAME),
    "identity-reply-bytewise": deliveries(*pieces(IDENTITY_FRAME, 1)),
    "data-frame": deliveries(DATA),
    "odd-length-with-padding": deliveries(DATA_ODD),
    "empty-data-part": deliveries(EMPTY_DATA),
    "repeat-answered-negatively": deliveries(DATA, DATA),
    "repeat-with-reset-flag": deliveries(DATA, data_frame(0x15, DATA[6:11], 1, 0x61)),
    "bad-checksum-then-retry": deliveries(corrupted(DATA), DATA),
    "not-to-be-acknowledged": deliveries(data_frame(0x15, b"\x01\x02", 1, 0xC1)),
    "two-fragments": deliveries(data_frame(0x20, bytes(range(120)), 2, 0x42),
                                data_frame(0x20, b"\x77", 1, 0x03)),
    "largest-fragment": deliveries(data_frame(0x21, bytes(range(255)), 1, 0x60)),
    "length-258-never-ends": deliveries(data_frame(0x22, bytes(256), 1, 0x60)),
    "not-for-the-pc": deliveries(data_frame(0xDA, bytes([0, 1, 0, 0]), 1, 0x60,
                                            destination=PHONE, source=PC)),
    "six-bytes-without-start": deliveries(bytes([0x55] * 6), PROBE_ACK),
    "header-announcing-nothing": deliveries(bytes([START, PC, PHONE, 0x40, 0, 0]), PROBE_ACK),
    "header-announcing-too-much": deliveries(bytes([START, PC, PHONE, 0x40, 0x02, 0x01]), DATA),
    # The purge after the short body drops the burst that follows the pause.
    "body-short-then-frame": deliveries(DATA[:-1], b"", WAKE_UP, DATA),
    "header-short": deliveries(bytes([0x55, 0x55, 0x55, START, PC]), b"", PROBE_ACK),
}

AT_RESPONSE = {
    "ok": deliveries(b"\r\nOK\r\n"),
    "echo-and-ok": deliveries(b"at&f\r\r\nOK\r\n"),
    "ok-split": deliveries(b"\r\nO", b"K\r\n"),
    "frame-mode-command-answer": deliveries(b"at*zantaplsr\r\r\nOK\r\n"),
    "error": deliveries(b"\r\nERROR\r\n"),
    "noise-around-ok": deliveries(bytes([0x00, 0xFF, 0x7B, 0x1E]) + b"O" + bytes([0x80]) + b"K"),
    "timed-out-read": deliveries(b"", b"\r\nOK\r\n"),
    "fills-the-buffer": deliveries(*([b"a" * 100] * 5 + [b"b" * 12 + b"OK"])),
    "frame-bytes-in-text-mode": deliveries(PROBE_ACK),
}

IDENTITY_REPLY = {
    "reply": bytes([START, PC, PHONE, 0x1B, 0x00, len(IDENTITY) + 2]) + IDENTITY,
    "empty-text": bytes([START, PC, PHONE, 0x1B, 0x00, 12]) + identity_message(b""),
    "text-cut-at-the-end": bytes([START, PC, PHONE, 0x1B, 0x00, 12]) +
    identity_message(b"Pho", 9),
    "ends-before-the-length-byte": (bytes([START, PC, PHONE, 0x1B, 0x00, 12]) +
                                    identity_message(b""))[:13],
    "wrong-mark": bytes([START, PC, PHONE, 0x1B, 0x00, 12]) +
    identity_message(b"Phone")[:6] + b"\x02" + identity_message(b"Phone")[7:],
    "wrong-type": bytes([START, PC, PHONE, 0x1C, 0x00, 12]) + identity_message(b"Phone"),
    "probe-answer": bytes([START, PC, PHONE, 0xDA, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00]),
}

CONFIGURATIONS = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vex\\ServiceLayer\\Configurations]"


def lines(*text, end="\n"):
    return "".join(line + end for line in text).encode("latin-1")


REGISTRY = {
    "port": lines("REGEDIT4", "", CONFIGURATIONS, '"Port"=dword:00000004'),
    "port-crlf": lines("REGEDIT4", "", CONFIGURATIONS, '"Port"=dword:00000004', end="\r\n"),
    "export-with-every-kind": lines(
        "\ufeff".encode("utf-8").decode("latin-1") + "REGEDIT4",
        "; exported",
        CONFIGURATIONS,
        '"Port"=DWORD:0000000A',
        '"Name"="a \\"quoted\\" C:\\\\path"',
        '"Bytes"=hex:01,02,\\',
        "  03,04",
        '"Typed"=hex(7):41,00,00,00',
        '@="default"',
        "[hkey_local_machine\\software\\other]",
        '  "port" = dword:0000abcd  '),
    "malformed-line": lines("REGEDIT4", CONFIGURATIONS, '"Speed"=dword:00000002',
                            '"Port"=dword:0000', '"Later"=dword:00000001'),
    "other-header": lines("Windows Registry Editor Version 5.00", CONFIGURATIONS,
                          '"Port"=dword:00000004'),
    "hex-continued-past-the-end": lines("REGEDIT4", CONFIGURATIONS, '"Bytes"=hex:01,\\'),
    "empty": b"",
}

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
COM_PORT, BINARY, SGA = 44, 0, 3


def com_port(command, *value):
    """A COM port sub-negotiation, its value escaped."""
    escaped = b"".join(bytes([v, IAC]) if v == IAC else bytes([v]) for v in (command, *value))
    return bytes([IAC, SB, COM_PORT]) + escaped + bytes([IAC, SE])


SERVER_GREETING = bytes([IAC, DO, COM_PORT, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA])

TELNET = {
    "greeting": deliveries(SERVER_GREETING),
    "baud-answer": deliveries(SERVER_GREETING, com_port(101, 0x00, 0x01, 0xC2, 0x00)),
    "line-answers": deliveries(com_port(102, 8), com_port(103, 1), com_port(104, 1),
                               com_port(105, 1), com_port(111, 0x10)),
    "modem-state-split": deliveries(com_port(107, 0x11)[:4], com_port(107, 0x11)[4:]),
    "data-with-escapes": deliveries(b"\r\nOK\r\n" + bytes([IAC, IAC]) + PROBE_ACK),
    "unescaped-iac": deliveries(bytes([0x41, IAC, 0x42])),
    "other-option": deliveries(bytes([IAC, SB, 24, 1, IAC, SE, IAC, DO, 24, IAC, 241])),
    "cut-sub": deliveries(bytes([IAC, SB, COM_PORT, 101, 0x00])),
}

TARGETS = {
    "fuzz_frame_input": FRAME_INPUT,
    "fuzz_at_response": AT_RESPONSE,
    "fuzz_identity_reply": IDENTITY_REPLY,
    "fuzz_registry": REGISTRY,
    "fuzz_telnet": TELNET,
}


def main():
    for target, seeds in TARGETS.items():
        folder = CORPUS / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, content in seeds.items():
            (folder / name).write_bytes(content)
        print(f"{target}: {len(seeds)} seeds")


if __name__ == "__main__":
    main()
