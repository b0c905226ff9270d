"""A Modbus ASCII (or, with --rtu, RTU; with --modbus-tcp, a Modbus TCP server) slave of
python3-pymodbus 3.0 on loopback TCP: an implementation we did not write, to check dvphost's and
the driver's frames against.

usage: pymodbus_slave.py INIT_JSON [--rtu | --modbus-tcp]
  INIT_JSON: {"co": {"1280": 1}, "di": {...}, "hr": {"4196": 1234}} (Modbus addresses, decimal)
Prints "pymodbus ready tcp 127.0.0.1:PORT" ("ready modbus-tcp" with --modbus-tcp) once it listens on a port the OS chose; on SIGTERM
prints its store's non-zero entries as one JSON line and exits.
"""
import asyncio
import json
import logging
import signal
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusTcpServer
from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer, ModbusSocketFramer

SIZE = 0x10000
STATION = 1


def store_dump(slave):
    dump = {}
    for kind, fc in (("co", 1), ("di", 2), ("hr", 3)):
        values = slave.getValues(fc, 0, SIZE - 1)
        dump[kind] = {str(a): int(v) for a, v in enumerate(values) if v}
    return dump


async def serve(init, framer, ready_kind):
    blocks = {kind: ModbusSequentialDataBlock(0, [0] * SIZE) for kind in ("co", "di", "hr", "ir")}
    # zero_mode: the address on the wire is the store's index, as on a PLC's map.
    slave = ModbusSlaveContext(di=blocks["di"], co=blocks["co"], hr=blocks["hr"],
                               ir=blocks["ir"], zero_mode=True)
    for kind, fc in (("co", 5), ("di", 2), ("hr", 6)):
        for address, value in init.get(kind, {}).items():
            if kind == "di":
                blocks["di"].setValues(int(address), [int(value)])
            else:
                slave.setValues(fc, int(address), [int(value)])
    context = ModbusServerContext(slaves={STATION: slave}, single=False)
    server = ModbusTcpServer(context, framer=framer, address=("127.0.0.1", 0))
    task = asyncio.ensure_future(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    print(f"pymodbus ready {ready_kind} 127.0.0.1:{port}", flush=True)

    stop = asyncio.get_running_loop().create_future()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set_result, None)
    await stop
    print(json.dumps(store_dump(slave)), flush=True)
    await server.server_close()
    task.cancel()


def main():
    logging.basicConfig(level=logging.CRITICAL)
    # Its handler reports every closed client connection as an error.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL + 1)
    init = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
    if "--modbus-tcp" in sys.argv[2:]:
        asyncio.run(serve(init, ModbusSocketFramer, "modbus-tcp"))
        return
    framer = ModbusRtuFramer if "--rtu" in sys.argv[2:] else ModbusAsciiFramer
    asyncio.run(serve(init, framer, "tcp"))


if __name__ == "__main__":
    main()
