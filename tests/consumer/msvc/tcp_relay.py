#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Serves a serial device (the simulator's pty) as raw TCP on 127.0.0.1, one connection at a time,
so that a Windows program under Wine reaches it as socket://127.0.0.1:PORT. Prints the port once it
listens; runs until killed.

Usage: tcp_relay.py DEVICE
"""
import os
import selectors
import socket
import sys
import termios
import tty


def relay(connection: socket.socket, device: int) -> None:
    selector = selectors.DefaultSelector()
    selector.register(connection, selectors.EVENT_READ)
    selector.register(device, selectors.EVENT_READ)
    while True:
        for key, _ in selector.select():
            if key.fileobj is connection:
                data = connection.recv(4096)
                if not data:
                    return
                os.write(device, data)
            else:
                try:
                    data = os.read(device, 4096)
                except OSError:  # the simulator went away
                    return
                connection.sendall(data)


def main() -> int:
    device = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
    tty.setraw(device, termios.TCSANOW)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with connection:
            relay(connection, device)


if __name__ == "__main__":
    sys.exit(main())
