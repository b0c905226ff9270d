"""A Modbus ASCII slave on loopback TCP that answers every request the same wrong way.

usage: scripted_peer.py MODE     MODE: exception:CODE, wrong-station:N, bad-lrc, short, close,
                                       silent, good
Prints "scripted ready tcp 127.0.0.1:PORT" once it listens; serves until killed.
"""
import socket
import sys
import threading


def lrc(data):
    return (-sum(data)) & 0xFF


def frame(data, bad_lrc=False):
    check = lrc(data) ^ (0x01 if bad_lrc else 0)
    return (":" + bytes(data).hex().upper() + "%02X" % check + "\r\n").encode()


def answer(mode, req):
    """The reply to one request (station, function, fields as bytes), or None for silence."""
    station, function = req[0], req[1]
    if function in (1, 2, 3):
        qty = (req[4] << 8) | req[5]
        nbytes = (qty + 7) // 8 if function in (1, 2) else 2 * qty
        good = [station, function, nbytes] + [0] * nbytes
    else:
        good = list(req[:6])  # a write's echo
    kind, _, arg = mode.partition(":")
    if kind == "good":
        return frame(good)
    if kind == "exception":
        return frame([station, function | 0x80, int(arg)])
    if kind == "wrong-station":
        return frame([int(arg)] + good[1:])
    if kind == "bad-lrc":
        return frame(good, bad_lrc=True)
    if kind == "short":
        # A well-formed frame that carries one data byte less than asked for.
        return frame([station, function, max(good[2] - 1, 0)] + good[3:-1])
    return None


def serve(conn, mode):
    buf = b""
    with conn:
        while True:
            data = conn.recv(4096)
            if not data:
                return
            buf += data
            while b"\r\n" in buf:
                line, buf = buf.split(b"\r\n", 1)
                start = line.find(b":")
                if start < 0:
                    continue
                req = bytes.fromhex(line[start + 1:-2].decode())
                if mode == "close":
                    conn.shutdown(socket.SHUT_RDWR)
                    return
                reply = answer(mode, req)
                if reply:
                    conn.sendall(reply)


def main():
    mode = sys.argv[1]
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen()
    print("scripted ready tcp 127.0.0.1:%d" % s.getsockname()[1], flush=True)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve, args=(conn, mode), daemon=True).start()


if __name__ == "__main__":
    main()
