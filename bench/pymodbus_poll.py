#!/usr/bin/python3
"""Poll a fixed set of Delta DVP tags over Modbus ASCII with pymodbus 3.0, the way a pymodbus
user writes it: one synchronous client, one read call per tag, the DVP address map done by
hand (and the tags that cross M1535/M1536 or D4095/D4096 read as two requests).

The tags are the ones e2e_compare.py hands to dvphost; keep the two lists in step.

Prints one JSON line: {"transactions", "cycles", "errors", "seconds", "cpu_seconds"}.
"""
import argparse
import json
import sys
import time

from pymodbus.client import ModbusSerialClient
from pymodbus.transaction import ModbusAsciiFramer

# (tag, function, Modbus address, count). Bits count bits, registers count registers.
TAGS = [
    ("D0:10", "holding", 0x1000, 10),
    ("D100:4", "holding", 0x1000 + 100, 4),
    ("D4094:2", "holding", 0x1000 + 4094, 2),   # D4094-D4095 ...
    ("D4096:2", "holding", 0x9000, 2),          # ... D4096-D4097 sit at 0x9000
    ("M0:16", "coils", 0x0800, 16),
    ("M1528:8", "coils", 0x0800 + 1528, 8),     # M1528-M1535 ...
    ("M1536:8", "coils", 0xB000, 8),            # ... M1536-M1543 sit at 0xB000
    ("X0:8", "inputs", 0x0400, 8),
    ("Y0:8", "coils", 0x0500, 8),
    ("TV0:4", "holding", 0x0600, 4),
    ("CV0:4", "holding", 0x0E00, 4),
]


def poll_once(client, station):
    """Reads every tag of one station; returns the number of failed reads."""
    errors = 0
    for _name, kind, address, count in TAGS:
        if kind == "holding":
            rr = client.read_holding_registers(address, count, slave=station)
        elif kind == "coils":
            rr = client.read_coils(address, count, slave=station)
        else:
            rr = client.read_discrete_inputs(address, count, slave=station)
        if rr.isError():
            errors += 1
    return errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", required=True, help="serial device, e.g. /dev/pts/3")
    parser.add_argument("--stations", default="1", help="comma-separated stations")
    parser.add_argument("--cycles", type=int, default=100, help="poll cycles over all tags")
    parser.add_argument("--baud", type=int, default=115200)
    parser.add_argument("--bytesize", type=int, default=7)
    parser.add_argument("--parity", default="E", choices="NEO")
    args = parser.parse_args()
    stations = [int(s) for s in args.stations.split(",")]

    client = ModbusSerialClient(port=args.port, framer=ModbusAsciiFramer, baudrate=args.baud,
                                bytesize=args.bytesize, parity=args.parity, stopbits=1,
                                timeout=1)
    if not client.connect():
        print("pymodbus_poll: cannot open %s" % args.port, file=sys.stderr)
        return 1
    errors = 0
    wall0, cpu0 = time.perf_counter(), time.process_time()
    for _ in range(args.cycles):
        for station in stations:
            errors += poll_once(client, station)
    wall1, cpu1 = time.perf_counter(), time.process_time()
    client.close()
    print(json.dumps({"transactions": args.cycles * len(stations) * len(TAGS),
                      "cycles": args.cycles, "errors": errors,
                      "seconds": wall1 - wall0, "cpu_seconds": cpu1 - cpu0}))
    return 0 if errors == 0 else 2


if __name__ == "__main__":
    sys.exit(main())
