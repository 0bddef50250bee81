#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# An RFC 2217 server that misbehaves on purpose, for one client on 127.0.0.1:PORT. It agrees to
# COM-PORT-OPTION, answers the requests (each with the value asked, unless the mode says otherwise)
# and answers every carriage return with the controller's prompt, then does what MODE says:
#   compress     at the first command, an unasked COMPRESS2 marker and a zlib stream of 4000
#                bytes of data and the prompt
#   oversub      at the first command, a COM-PORT-OPTION subnegotiation of 16,500 bytes (more than
#                libtelnet buffers), then the prompt
#   stream       answers the first command, then streams data without a pause for 12 s
#   storm        answers the first command, then 1.5 million IAC WILL, and it never reads again
#   storm-open   the same flood at once, before any negotiation
#   baud         answers SET-BAUDRATE with 1200
#   datasize / parity / stopsize / control
#                answers that request with 7 / even / two stop bits / hardware flow
#   rate-change  applies the first rate and answers every later SET-BAUDRATE with it
# Usage: hostile_rfc2217_server.py MODE PORT   (stopped by its process id)
import socket
import sys
import time
import zlib

IAC, SB, SE, WILL, DO = 255, 250, 240, 251, 253
COM_PORT = 44
WRONG = {"datasize": (2, bytes([7])), "parity": (3, bytes([3])), "stopsize": (4, bytes([2])),
         "control": (5, bytes([3]))}


def sub(payload):
    body = bytes(payload).replace(b"\xff", b"\xff\xff")
    return bytes([IAC, SB, COM_PORT]) + body + bytes([IAC, SE])


def flood(client):
    client.sendall(bytes([IAC, WILL, 200]) * 1_500_000)


def answer(mode, code, value, state):
    if code == 1:
        if mode == "baud":
            value = (1200).to_bytes(4, "big")
        elif mode == "rate-change":
            if "rate" not in state:
                state["rate"] = value
            value = state["rate"]
    elif mode in WRONG and WRONG[mode][0] == code:
        value = WRONG[mode][1]
    return sub(bytes([code + 100]) + value)


def serve(mode, client):
    if mode == "storm-open":
        flood(client)
        return
    client.sendall(bytes([IAC, DO, COM_PORT]))
    state, pending, data = {}, b"", 0
    while True:
        chunk = client.recv(4096)
        if not chunk:
            return
        pending += chunk
        out = b""
        i = 0
        while i < len(pending):
            b = pending[i]
            if b != IAC:
                if b == 13:
                    data += 1
                    out += b"\r\n>"
                i += 1
                continue
            if i + 1 >= len(pending):
                break
            command = pending[i + 1]
            if command == IAC:
                i += 2
            elif command in (251, 252, 253, 254):
                if i + 2 >= len(pending):
                    break
                i += 3
            elif command == SB:
                end = pending.find(bytes([IAC, SE]), i)
                if end < 0:
                    break
                body = pending[i + 2:end].replace(b"\xff\xff", b"\xff")
                if len(body) >= 2 and body[0] == COM_PORT:
                    out += answer(mode, body[1], body[2:], state)
                i = end + 2
            else:
                i += 2
        pending = pending[i:]
        if data and mode == "compress":
            stream = zlib.compress(b"A" * 4000 + b"\r\n>")
            client.sendall(bytes([IAC, SB, 86, IAC, SE]) + stream)  # the prompt only inside
            data = 0
            mode = "compressed"
            continue
        if data and mode == "oversub":
            client.sendall(bytes([IAC, SB, COM_PORT]) + b"0" * 16_500 + bytes([IAC, SE]) + b"\r\n>")
            data = 0
            mode = "answered"
            continue
        if data and mode == "stream":
            client.sendall(out)
            ends = time.monotonic() + 12
            while time.monotonic() < ends:
                client.sendall(b"x" * 4096)
            return
        if data and mode == "storm":
            client.sendall(out)
            flood(client)
            return
        if out:
            client.sendall(out)


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    print("listening", flush=True)
    while True:
        client, _ = listener.accept()
        try:
            serve(mode, client)
        except OSError:
            pass
        if mode.startswith("storm"):
            # It never reads again: the connection stays open until the test stops the server.
            time.sleep(3600)
        client.close()


if __name__ == "__main__":
    main()
