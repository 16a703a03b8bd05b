#!/usr/bin/python3
"""A network serial server for the tests, on loopback only.

bridge DEVICE: serves the serial device DEVICE (a pseudo-terminal where the phone simulator
runs) with the COM port control of the installed pyserial package, one connection at a time.
A pseudo-terminal has no modem lines, so DTR and RTS are taken as set and CTS, DSR and DCD
read as on. When the device ends (the phone hung up) the connection is closed.

The other modes play a faulty server, with no serial device behind it:
  silent      takes the connection and never answers
  malformed   agrees to the option, then sends a sub-negotiation that never ends
  bare-iac    agrees to the option, then sends an IAC followed by a data byte
  refuse      agrees to the option and answers every rate with 9600
  modem       agrees and confirms the rate, then notifies CTS off when the client sends a
              "D" and CTS on when it sends a "U"
  reset       agrees and confirms the rate together with part of a frame, and resets the
              connection when the client sends a "Z" (so the client has had both)
  flood COUNT agrees and confirms the rate, then sends COUNT data bytes at once, byte n of
              them n modulo 256, as fast as the connection takes them
  will-flood SECONDS
              agrees and confirms the rate, then offers an option the client refuses (terminal
              type) again and again, as fast as the connection takes it, for SECONDS or until
              the client goes; what the client sends is read and dropped. It says "FLOODING"
              when it starts and "SENT n MiB" after each 64 MiB.
  nop-flood SECONDS
              the same with Telnet's no-operation command

The first line on standard output is "PORT n", the port it listens on.
"""
import socket
import struct
import sys
import threading
import time

IAC, SB, SE, DO, WILL, NOP = 255, 250, 240, 253, 251, 241
COM_PORT = 44
TERMINAL_TYPE = 24
SET_BAUDRATE = 1
NOTIFY_MODEMSTATE = 7
CTS_DELTA, CTS_ON = 0x01, 0x10
SERVER_OFFSET = 100


def listen():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    print("PORT %d" % server.getsockname()[1], flush=True)
    return server


def rate_requests(buffer):
    """The rates of the SET-BAUDRATE requests complete in buffer, and the rest of it."""
    rates = []
    head = bytes([IAC, SB, COM_PORT, SET_BAUDRATE])
    while True:
        start = buffer.find(head)
        if start < 0 or len(buffer) < start + 10:
            return rates, buffer[max(0, len(buffer) - 9):] if start < 0 else buffer[start:]
        rates.append(struct.unpack("!I", buffer[start + 4:start + 8])[0])
        buffer = buffer[start + 10:]


def answer_rate(rate):
    return bytes([IAC, SB, COM_PORT, SET_BAUDRATE + SERVER_OFFSET]) + struct.pack("!I", rate) + \
        bytes([IAC, SE])


def flood(count):
    """COUNT data bytes n % 256 on the wire, with IAC doubled as the data needs."""
    pattern = bytes(range(256)).replace(bytes([IAC]), bytes([IAC, IAC]))
    whole, rest = divmod(count, 256)
    return pattern * whole + bytes(range(rest)).replace(bytes([IAC]), bytes([IAC, IAC]))


# How often a flood tells how much it sent.
REPORT_BYTES = 64 << 20
# What each flood sends over and over, in blocks of about 64 KiB.
FLOODS = {
    "will-flood": bytes([IAC, WILL, TERMINAL_TYPE]) * 21845,
    "nop-flood": bytes([IAC, NOP]) * 32768,
}


def drain(connection):
    """Reads and drops what the client sends until it goes."""
    try:
        while connection.recv(4096):
            pass
    except OSError:
        pass


def play_flood(block, seconds, connection):
    """Sends block over and over for seconds, or until the client goes; then waits for it to go."""
    reader = threading.Thread(target=drain, args=(connection,), daemon=True)
    reader.start()
    deadline = time.monotonic() + seconds
    sent = 0
    print("FLOODING", flush=True)
    try:
        while reader.is_alive() and time.monotonic() < deadline:
            connection.sendall(block)
            sent += len(block)
            if sent // REPORT_BYTES != (sent - len(block)) // REPORT_BYTES:
                print("SENT %d MiB" % (sent // REPORT_BYTES * (REPORT_BYTES >> 20)), flush=True)
    except OSError:
        pass
    reader.join()


def play_fault(mode, connection):
    agree = bytes([IAC, DO, COM_PORT])
    pending = b""
    if mode != "silent":
        connection.sendall(agree)
    while True:
        data = connection.recv(4096)
        if not data:
            return
        if mode == "silent":
            continue
        if mode == "malformed":
            connection.sendall(bytes([IAC, SB, COM_PORT, SET_BAUDRATE + SERVER_OFFSET]) +
                               bytes(range(100)))
            continue
        if mode == "bare-iac":
            connection.sendall(bytes([IAC, 0x41]))
            continue
        if mode == "reset" and b"Z" in data:
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            connection.close()
            return
        if mode == "modem":
            for command, state in ((b"D", CTS_DELTA), (b"U", CTS_DELTA | CTS_ON)):
                if command in data:
                    connection.sendall(bytes([IAC, SB, COM_PORT, NOTIFY_MODEMSTATE + SERVER_OFFSET,
                                              state, IAC, SE]))
        rates, pending = rate_requests(pending + data)
        for rate in rates:
            if mode == "refuse":
                connection.sendall(answer_rate(9600))
            elif mode == "modem":
                connection.sendall(answer_rate(rate))
            elif mode == "reset":
                connection.sendall(answer_rate(rate) + bytes([0x1E, 0x00, 0x10, 0x40]))
            elif mode == "flood":
                connection.sendall(answer_rate(rate) + flood(int(sys.argv[2])))
            elif mode in FLOODS:
                connection.sendall(answer_rate(rate))
                play_flood(FLOODS[mode], float(sys.argv[2]), connection)
                return


def bridge(device, connection):
    import serial
    import serial.rfc2217

    class PseudoTerminal(serial.Serial):
        def _update_dtr_state(self):
            pass

        def _update_rts_state(self):
            pass

        cts = dsr = cd = property(lambda self: True)
        ri = property(lambda self: False)

    port = PseudoTerminal(device, timeout=0.2)
    lock = threading.Lock()

    class Connection:
        def write(self, data):
            with lock:
                connection.sendall(data)

    manager = serial.rfc2217.PortManager(port, Connection())
    ended = threading.Event()

    def to_network():
        try:
            while not ended.is_set():
                data = port.read(port.in_waiting or 1)
                if data:
                    Connection().write(b"".join(manager.escape(data)))
        except (serial.SerialException, OSError):
            pass
        ended.set()
        connection.shutdown(socket.SHUT_RDWR)

    reader = threading.Thread(target=to_network, daemon=True)
    reader.start()
    try:
        while not ended.is_set():
            data = connection.recv(4096)
            if not data:
                break
            port.write(b"".join(manager.filter(data)))
    except OSError:
        pass
    ended.set()
    reader.join()
    port.close()


def main():
    mode = sys.argv[1]
    server = listen()
    while True:
        connection, _ = server.accept()
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if mode == "bridge":
            bridge(sys.argv[2], connection)
        else:
            play_fault(mode, connection)
        connection.close()


if __name__ == "__main__":
    main()
