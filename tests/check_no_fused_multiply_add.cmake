# Fails when one of LIBRARIES holds a fused multiply-add instruction (x86-64
# FMA3, aarch64 FMLA/FMADD and kin): every product of the tool must be
# rounded before it is added, on every build and every vector target.
#   cmake -DOBJDUMP=<objdump> -DLIBRARIES=<archive>|<archive>... -P check_no_fused_multiply_add.cmake

if(NOT OBJDUMP OR NOT LIBRARIES)
    message(FATAL_ERROR "needs -DOBJDUMP and -DLIBRARIES")
endif()
string(REPLACE "|" ";" libraries "${LIBRARIES}")
set(total_length 0)
foreach(library IN LISTS libraries)
    execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${library}"
        OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} failed on ${library}: ${errors}")
    endif()
    string(LENGTH "${listing}" length)
    if(length LESS 1000)
        message(FATAL_ERROR "${OBJDUMP} listed next to nothing for ${library}")
    endif()
    string(REGEX MATCH "[\t ](vfn?m(add|sub)[a-z0-9]*|fn?m(add|sub)|fml[as])[\t ][^\n]*" hit "${listing}")
    if(hit)
        message(FATAL_ERROR "${library} holds a fused multiply-add: ${hit}")
    endif()
    message(STATUS "no fused multiply-add in ${library}")
endforeach()
