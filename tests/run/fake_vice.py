#!/usr/bin/env python3
"""A stand-in for VICE's x64sc and xscpu64 in the run tests.

It notes how it was started (its arguments, folder and open descriptors)
in the file named by FAKE_VICE_LOG, one JSON object a line, and serves the
part of VICE's binary monitor (protocol version 2) that Zentaril uses on
the address given after -binarymonitoraddress. FAKE_VICE_STANDARD is the
MachineVideoStandard it reports (1 PAL, 2 NTSC); with FAKE_VICE_EVENTS set
it sends an unsolicited event before every reply, as VICE does when the
emulation stops. With FAKE_VICE_DELAY set it is a slow VICE: it notes each
request it is about to answer ({"waiting": command}) and answers it that
many seconds later. It ends on "quit", or after FAKE_VICE_LIFETIME seconds.
"""
import json
import os
import socket
import struct
import sys
import time

# Look at the descriptors before this script opens any of its own.
fds = {}
for name in os.listdir('/proc/self/fd'):
    try:
        fds[name] = os.readlink('/proc/self/fd/' + name)
    except OSError:
        pass
fds = {k: v for k, v in fds.items() if not v.startswith('/proc/')}

LOG = os.environ.get('FAKE_VICE_LOG')
STANDARD = int(os.environ.get('FAKE_VICE_STANDARD', '1'))
EVENTS = bool(os.environ.get('FAKE_VICE_EVENTS'))
LIFETIME = float(os.environ.get('FAKE_VICE_LIFETIME', '30'))
DELAY = float(os.environ.get('FAKE_VICE_DELAY', '0'))


def log(record):
    if LOG:
        record['pid'] = os.getpid()
        with open(LOG, 'a') as out:
            out.write(json.dumps(record) + '\n')


argv = sys.argv[1:]
log({'argv': argv, 'cwd': os.getcwd(), 'fds': fds, 'exe': sys.argv[0]})
address = argv[argv.index('-binarymonitoraddress') + 1]
port = int(address.rsplit(':', 1)[1])

server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', port))
server.listen(4)
server.settimeout(0.2)
log({'listening': port})


def reply(conn, request_id, kind, body=b'', error=0):
    if DELAY:
        log({'waiting': kind})
        time.sleep(DELAY)
    if EVENTS:
        conn.sendall(struct.pack('<BBIBBI', 2, 2, 0, 0x62, 0, 0xFFFFFFFF))
    conn.sendall(struct.pack('<BBIBBI', 2, 2, len(body), kind, error, request_id) + body)


def read_exact(conn, count):
    data = b''
    while len(data) < count:
        piece = conn.recv(count - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


def serve(conn):
    """Answers one connection's requests; True when told to quit."""
    conn.settimeout(5)
    while True:
        try:
            head = read_exact(conn, 11)
        except (EOFError, OSError):
            return False
        _, _, length, request_id, command = struct.unpack('<BBIIB', head)
        body = read_exact(conn, length)
        if command == 0x81:
            reply(conn, request_id, 0x81)
        elif command == 0x51:
            name = body[1:1 + body[0]].decode()
            log({'resource': name})
            reply(conn, request_id, 0x51, bytes([1, 4]) + struct.pack('<I', STANDARD))
        elif command == 0xDD:
            path = body[4:4 + body[3]].decode()
            log({'autostart': path, 'run': body[0]})
            reply(conn, request_id, 0xDD)
        elif command == 0xAA:
            log({'exit': True})
            reply(conn, request_id, 0xAA)
        elif command == 0xBB:
            log({'quit': True})
            reply(conn, request_id, 0xBB)
            return True
        else:
            reply(conn, request_id, command, error=0x83)


start = time.monotonic()
while time.monotonic() - start < LIFETIME:
    try:
        conn, _ = server.accept()
    except socket.timeout:
        continue
    with conn:
        if serve(conn):
            break
server.close()
