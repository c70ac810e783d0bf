"""Stand-ins for the devices the program talks to, shared by the tests of
the server and of the desktop window."""

import re
import socket
import threading
import time


class DrippingDevice:
    """An Ultimate that takes its time: it reads the request, then sends its
    answer a few bytes at a time over `seconds`, and the answer's chunked
    body breaks off. `request_read` is set once the whole request is in,
    `finished` once the last byte of the answer is sent."""

    ANSWER = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
              b"10\r\n{\"errors\": []}  \r\n5\r\n{}")

    def __init__(self, seconds):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.seconds = seconds
        self.request_read = threading.Event()
        self.finished = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.listener.accept()
        with conn:
            got = b""
            while b"\r\n\r\n" not in got:
                got += conn.recv(65536)
            length = int(re.search(rb"Content-Length: (\d+)", got).group(1))
            while len(got) - got.index(b"\r\n\r\n") - 4 < length:
                got += conn.recv(65536)
            self.request_read.set()
            pieces = [self.ANSWER[i:i + 8] for i in range(0, len(self.ANSWER), 8)]
            for i, piece in enumerate(pieces):
                if i:
                    time.sleep(self.seconds / (len(pieces) - 1))
                conn.sendall(piece)
            self.finished.set()
        self.listener.close()


class SilentDevice:
    """An Ultimate that takes the request and never answers: it reads the
    request's head and keeps the connection open until the other side
    closes it (or `seconds` pass)."""

    def __init__(self, seconds=30.0):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.seconds = seconds
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.listener.accept()
        with conn:
            conn.settimeout(self.seconds)
            try:
                got = b""
                while b"\r\n\r\n" not in got:
                    piece = conn.recv(65536)
                    if not piece:
                        break
                    got += piece
                while conn.recv(65536):
                    pass
            except OSError:
                pass
        self.listener.close()
