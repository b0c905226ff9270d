# The library's dynamic symbol table holds exactly the host interface: the 13 exports, the
# driver's default constructor, and SetDriverOption.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found "")
foreach(line ${lines})
  # "address type name"; only code and data symbols count (not the version node).
  if(line MATCHES "^[0-9a-fA-F]+ [TtDdBbRrWw] ([^ ]+)$")
    list(APPEND found ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT found)
set(expected AddListOnceReadVar AddListReadVar AddListWriteVar ComCommunication DataCom
    FlashLocalRegister GetRegisterData PLCAddressChangeIntef QueryFinishFlag ReCreatReadVarList
    RegistCallBackFuncIntf SetComInfo SetRegisterData SetDriverOption
    _ZN16Delta_DVP_SeriesC1Ev _ZN16Delta_DVP_SeriesC2Ev)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ:\n  found    ${found}\n  expected ${expected}")
endif()
