#!/usr/bin/env python3
"""A hub client that says what it likes, as a hostile local process would.

Usage: hostile_hub_client.py HOST:PORT WORKSTATION ACTION...
  register:DEVICE            mode:DEVICE:MODE          tally:DEVICE:SLOT:TEXT
  name:DEVICE:INDEX:TEXT     route:ROUTER:SRC:DEST     write:DEVICE:SLOT:TEXT
  names:FIRST_DEVICE:COUNT   (COUNT names, 4096 a device from FIRST_DEVICE on)
  idle:CONNECTIONS:SECONDS   (that many further connections say hello and wait)
Prints one line "ACTION VALUE" per action: the hub's reply value (-1: no reply, the connection
closed). Speaks the hub's frames: a 4-byte big-endian length, a type byte, then the fields.
"""
import socket
import struct
import sys
import time

VERSION = 2
HELLO, REGISTER, MODE, WRITE, TALLIES, SET_NAME, ROUTE = 1, 2, 3, 6, 8, 11, 12
REPLY = 64


def number(value):
    return struct.pack(">I", value & 0xFFFFFFFF)


def text(value):
    data = value.encode("utf-8")
    return number(len(data)) + data


def frame(kind, *fields):
    body = bytes([kind]) + b"".join(fields)
    return number(len(body)) + body


class Client:
    def __init__(self, address, workstation):
        host, port = address.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=5)
        self.buffer = b""
        self.next_id = 1
        self.sock.sendall(frame(HELLO, number(VERSION), number(workstation)))
        self.hello = self.reply(0)

    def read_frame(self):
        while True:
            if len(self.buffer) >= 4:
                (length,) = struct.unpack(">I", self.buffer[:4])
                if len(self.buffer) >= 4 + length:
                    body = self.buffer[4:4 + length]
                    self.buffer = self.buffer[4 + length:]
                    return body
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk

    def reply(self, wanted):
        try:
            while True:
                body = self.read_frame()
                if body is None:
                    return -1
                if body[0] == REPLY:
                    (reply_id, value) = struct.unpack(">Ii", body[1:9])
                    if reply_id == wanted:
                        return value
        except OSError:
            return -1

    def ask(self, kind, *fields):
        request = self.next_id
        self.next_id += 1
        try:
            self.sock.sendall(frame(kind, number(request), *fields))
        except OSError:
            return -1
        return self.reply(request)


def main():
    address, workstation = sys.argv[1], int(sys.argv[2])
    client = Client(address, workstation)
    print("hello", client.hello, flush=True)
    held = []
    for action in sys.argv[3:]:
        word, _, rest = action.partition(":")
        if word == "register":
            value = client.ask(REGISTER, number(int(rest)))
        elif word == "mode":
            device, mode = rest.split(":")
            value = client.ask(MODE, number(int(device)), number(int(mode)))
        elif word == "tally":
            device, slot, value_text = rest.split(":", 2)
            value = client.ask(TALLIES, number(int(device)), number(0), number(1),
                               number(int(slot)), text(value_text))
        elif word == "name":
            device, index, name = rest.split(":", 2)
            value = client.ask(SET_NAME, number(int(device)), number(0), number(int(index)),
                               text(name))
        elif word == "route":
            router, source, destination = rest.split(":")
            value = client.ask(ROUTE, text(router), number(int(source)),
                               number(int(destination)))
        elif word == "write":
            device, slot, value_text = rest.split(":", 2)
            value = client.ask(WRITE, number(int(device)), number(int(slot)), text(value_text))
        elif word == "names":
            first, count = (int(part) for part in rest.split(":"))
            value = sum(client.ask(SET_NAME, number(first + n // 4096), number(0),
                                   number(n % 4096), text("flood")) == 1 for n in range(count))
        elif word == "idle":
            connections, seconds = (int(part) for part in rest.split(":"))
            for _ in range(connections):
                held.append(Client(address, workstation))
            value = sum(c.hello == 1 for c in held)
            print(action, value, flush=True)
            time.sleep(seconds)
            continue
        else:
            value = "unknown"
        print(action, value, flush=True)


if __name__ == "__main__":
    main()
