# Writes tests/data/modbus_tcp_pymodbus.json: Modbus TCP request and reply frames of
# python3-pymodbus's socket framer, as one conversation with a dvpsim serving stations 1 and 2.
# /usr/bin/python3 tests/data/modbus_tcp_pymodbus.py > tests/data/modbus_tcp_pymodbus.json
# Each step: dvpsim --init lines set before the request (optional), the request, and the reply
# (null where the PLC stays silent). Steps run in order on one model, so a write is seen by the
# reads after it.
import json
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.factory import ClientDecoder
from pymodbus.bit_read_message import (ReadCoilsRequest, ReadCoilsResponse,
                                       ReadDiscreteInputsRequest, ReadDiscreteInputsResponse)
from pymodbus.register_read_message import ReadHoldingRegistersRequest, ReadHoldingRegistersResponse
from pymodbus.bit_write_message import (WriteSingleCoilRequest, WriteSingleCoilResponse,
                                        WriteMultipleCoilsRequest, WriteMultipleCoilsResponse)
from pymodbus.register_write_message import (WriteSingleRegisterRequest, WriteSingleRegisterResponse,
                                             WriteMultipleRegistersRequest,
                                             WriteMultipleRegistersResponse)
from pymodbus.pdu import ExceptionResponse

framer = ModbusSocketFramer(ClientDecoder())
steps = []


def packet(m, tid, unit):
    m.transaction_id = tid
    m.unit_id = unit
    return framer.buildPacket(m).hex().upper()


def step(what, tid, unit, request, reply, init=None):
    s = {"what": what, "request": packet(request, tid, unit),
         "reply": None if reply is None else packet(reply, tid, unit)}
    if init:
        s["init"] = init
    steps.append(s)


def bits(*on, n):
    return [i in on for i in range(n)]


# D: both seams of the register map, 06 and 16 read back.
step("read D0-D2", 1, 1, ReadHoldingRegistersRequest(0x1000, 3),
     ReadHoldingRegistersResponse([0x1234, 1, 0xFFFF]), ["D0=0x1234", "D1=1", "D2=-1"])
step("write D100=1234", 2, 1, WriteSingleRegisterRequest(0x1064, 1234),
     WriteSingleRegisterResponse(0x1064, 1234))
step("read D100", 3, 1, ReadHoldingRegistersRequest(0x1064, 1),
     ReadHoldingRegistersResponse([1234]))
step("write D4095-D4096 (across the seam is refused)", 4, 1,
     WriteMultipleRegistersRequest(0x1FFF, [7, 8]), ExceptionResponse(0x10, 0x02))
step("write D4096-D4097", 0xFFFF, 1, WriteMultipleRegistersRequest(0x9000, [0xABCD, 0x0102]),
     WriteMultipleRegistersResponse(0x9000, 2))
step("read D4096-D4097", 0x8000, 1, ReadHoldingRegistersRequest(0x9000, 2),
     ReadHoldingRegistersResponse([0xABCD, 0x0102]))
# M: 05 and 15, read back with 01; M1536 lies behind the seam at 0xB000.
step("write M0 on", 5, 1, WriteSingleCoilRequest(0x0800, True),
     WriteSingleCoilResponse(0x0800, True))
step("write M1-M10", 6, 1, WriteMultipleCoilsRequest(0x0801, bits(0, 2, 3, 9, n=10)),
     WriteMultipleCoilsResponse(0x0801, 10))
step("read M0-M11", 7, 1, ReadCoilsRequest(0x0800, 12),
     ReadCoilsResponse(bits(0, 1, 3, 4, 10, n=12)))
step("read M1536-M1543", 8, 1, ReadCoilsRequest(0xB000, 8), ReadCoilsResponse(bits(1, 7, n=8)),
     ["M1537=1", "M1543=1"])
# X with 02 only (01 on X is refused), Y with 01 and 05; X and Y are octal.
step("read X0-X17", 9, 1, ReadDiscreteInputsRequest(0x0400, 16),
     ReadDiscreteInputsResponse(bits(0, 3, 15, n=16)), ["X0=1", "X3=1", "X17=1"])
step("read X0 with 01", 10, 1, ReadCoilsRequest(0x0400, 1), ExceptionResponse(0x01, 0x02))
step("write Y1 on", 11, 1, WriteSingleCoilRequest(0x0501, True),
     WriteSingleCoilResponse(0x0501, True))
step("read Y0-Y17", 12, 1, ReadCoilsRequest(0x0500, 16),
     ReadCoilsResponse(bits(1, 9, n=16)), ["Y11=1"])
# T and C: contacts in the bit map, values in the register map.
step("read T0-T7 contacts", 13, 1, ReadCoilsRequest(0x0600, 8), ReadCoilsResponse(bits(5, n=8)),
     ["T5=1"])
step("read T5 value", 14, 1, ReadHoldingRegistersRequest(0x0605, 1),
     ReadHoldingRegistersResponse([100]), ["TV5=100"])
step("read C8-C15 contacts", 15, 1, ReadDiscreteInputsRequest(0x0E08, 8),
     ReadDiscreteInputsResponse(bits(2, n=8)), ["C10=1"])
step("write C10=7", 16, 1, WriteSingleRegisterRequest(0x0E0A, 7),
     WriteSingleRegisterResponse(0x0E0A, 7))
step("read C10-C11", 17, 1, ReadHoldingRegistersRequest(0x0E0A, 2),
     ReadHoldingRegistersResponse([7, 0]))
# 32-bit counters: one address per counter, 4 bytes each in a read, 2 registers each in a write.
step("read C200-C201 (two 32-bit counters)", 18, 1, ReadHoldingRegistersRequest(0x0EC8, 2),
     ReadHoldingRegistersResponse([0x0001, 0x86A0, 0xFFFF, 0xFFFE]),
     ["CV200=100000", "CV201=-2"])
step("write C235=0x12345678", 19, 1, WriteMultipleRegistersRequest(0x0EEB, [0x1234, 0x5678]),
     WriteMultipleRegistersResponse(0x0EEB, 2))
step("read C235", 20, 1, ReadHoldingRegistersRequest(0x0EEB, 1),
     ReadHoldingRegistersResponse([0x1234, 0x5678]))
step("write C200 with 06", 21, 1, WriteSingleRegisterRequest(0x0EC8, 1),
     ExceptionResponse(0x06, 0x02))
# Unit id is the station: station 2 has its own memory, unit 0 writes on every station without
# an answer, a station not served stays silent.
step("read D0 on station 2", 22, 2, ReadHoldingRegistersRequest(0x1000, 1),
     ReadHoldingRegistersResponse([2]), ["station 2", "D0=2"])
step("broadcast write D5=55", 23, 0, WriteSingleRegisterRequest(0x1005, 55), None)
step("read D5 on station 1", 24, 1, ReadHoldingRegistersRequest(0x1005, 1),
     ReadHoldingRegistersResponse([55]))
step("read D5 on station 2", 25, 2, ReadHoldingRegistersRequest(0x1005, 1),
     ReadHoldingRegistersResponse([55]))
step("read D0 on station 9 (not served)", 26, 9, ReadHoldingRegistersRequest(0x1000, 1), None)
step("read D0 on unit 255 (not served)", 27, 255, ReadHoldingRegistersRequest(0x1000, 1), None)

print(json.dumps({"about": "Modbus TCP frames produced by python3-pymodbus %s's socket framer "
                  "(ModbusSocketFramer.buildPacket) on Delta DVP map addresses, for stations 1 "
                  "and 2; generated with /usr/bin/python3." % __import__("pymodbus").__version__,
                  "stations": [1, 2], "steps": steps}, indent=1))
