# Writes tests/data/modbus_rtu_pymodbus.json: frames of python3-pymodbus's RTU framer.
# /usr/bin/python3 tests/data/modbus_rtu_pymodbus.py > tests/data/modbus_rtu_pymodbus.json
import json
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.factory import ClientDecoder
from pymodbus.bit_read_message import ReadCoilsRequest, ReadDiscreteInputsRequest, ReadCoilsResponse
from pymodbus.register_read_message import ReadHoldingRegistersRequest, ReadHoldingRegistersResponse
from pymodbus.bit_write_message import WriteSingleCoilRequest, WriteMultipleCoilsRequest, WriteSingleCoilResponse, WriteMultipleCoilsResponse
from pymodbus.register_write_message import WriteSingleRegisterRequest, WriteMultipleRegistersRequest, WriteSingleRegisterResponse, WriteMultipleRegistersResponse
from pymodbus.pdu import ExceptionResponse
f = ModbusRtuFramer(ClientDecoder())
def frame(what, m, unit):
    m.unit_id = unit
    try: m.slave_id = unit
    except Exception: pass
    return {"what": what, "frame": f.buildPacket(m).hex().upper()}
v = [
 frame("read coils (Y0-Y15)", ReadCoilsRequest(0x0500, 16), 1),
 frame("read inputs (X0-X7)", ReadDiscreteInputsRequest(0x0400, 8), 2),
 frame("read holding (D0-D9)", ReadHoldingRegistersRequest(0x1000, 10), 1),
 frame("read holding (C200-C201, two 32-bit counters: the quantity counts counters)", ReadHoldingRegistersRequest(0x0EC8, 2), 255),
 frame("write coil (M0 on)", WriteSingleCoilRequest(0x0800, True), 1),
 frame("write register (D100=1234)", WriteSingleRegisterRequest(0x1064, 1234), 7),
 frame("write coils (M0-M9)", WriteMultipleCoilsRequest(0x0800, [True,False,True,True,False,False,True,False,True,True]), 1),
 frame("write registers (D0-D1)", WriteMultipleRegistersRequest(0x1000, [0x1234, 0xABCD]), 1),
 frame("read coils reply", ReadCoilsResponse([True,False,True,False,False,False,False,True, True,True]), 1),
 frame("read holding reply", ReadHoldingRegistersResponse([0x1234, 0x0001]), 1),
 frame("read holding reply (station 255)", ReadHoldingRegistersResponse([0xFFFF]), 255),
 frame("write coil reply", WriteSingleCoilResponse(0x0800, True), 1),
 frame("write register reply", WriteSingleRegisterResponse(0x1064, 1234), 7),
 frame("write coils reply", WriteMultipleCoilsResponse(0x0800, 10), 1),
 frame("write registers reply", WriteMultipleRegistersResponse(0x1000, 2), 1),
]
e = ExceptionResponse(0x03, 0x02); v.append(frame("exception reply (illegal address)", e, 1))
print(json.dumps({"about": "Modbus RTU frames produced by python3-pymodbus %s's RTU framer (ModbusRtuFramer.buildPacket) on Delta DVP map addresses; generated with /usr/bin/python3." % __import__('pymodbus').__version__, "vectors": v}, indent=1))
