#!/usr/bin/python3
"""Reads what a serial line brings until its other side closes it (or ten
seconds pass with nothing new), and writes the bytes to a file.

    serial_read.py PORT OUT

PORT is a device such as /dev/pts/3 or a pyserial URL such as
socket://127.0.0.1:4321; the port is opened at 115200 baud, 8N1.
"""
import sys

import serial


def main():
    port, out = sys.argv[1], sys.argv[2]
    line = serial.serial_for_url(port, baudrate=115200, timeout=10)
    received = bytearray()
    try:
        while True:
            chunk = line.read(max(1, line.in_waiting))
            if not chunk:
                break
            received += chunk
    except serial.SerialException:
        pass  # the other side has closed the line
    with open(out, "wb") as file:
        file.write(received)


if __name__ == "__main__":
    main()
