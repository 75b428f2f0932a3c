# Fails when LIBRARY holds a fused multiply-add instruction (x86-64 FMA3,
# aarch64 FMLA/FMADD and kin): every product of the tool must be rounded
# before it is added, on every build and every dispatch path.
#   cmake -DOBJDUMP=<objdump> -DLIBRARY=<archive> -P check_no_fused_multiply_add.cmake

if(NOT OBJDUMP OR NOT LIBRARY)
    message(FATAL_ERROR "needs -DOBJDUMP and -DLIBRARY")
endif()
execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${LIBRARY}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}: ${errors}")
endif()
string(LENGTH "${listing}" length)
if(length LESS 1000)
    message(FATAL_ERROR "${OBJDUMP} listed next to nothing for ${LIBRARY}")
endif()
string(REGEX MATCH "[\t ](vfn?m(add|sub)[a-z0-9]*|fn?m(add|sub)|fml[as])[\t ][^\n]*" hit "${listing}")
if(hit)
    message(FATAL_ERROR "${LIBRARY} holds a fused multiply-add: ${hit}")
endif()
message(STATUS "no fused multiply-add in ${LIBRARY}")
