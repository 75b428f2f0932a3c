# Stamps the build identification twice with SOURCE_DATE_EPOCH set and checks
# that both stamps are the same and dated by that instant, not by the clock.
#
# Expects: GENERATOR, TEMPLATE, WORK_DIR.

set(ENV{SOURCE_DATE_EPOCH} 86400)
foreach(run 1 2)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" "-DTEMPLATE=${TEMPLATE}"
            "-DOUTPUT=${WORK_DIR}/build_info_${run}.cpp"
            "-DRELEASE_ID=TST-1_2_3_4-Build-5" "-DCOMPILER=GNU 12.2.0"
            -P "${GENERATOR}"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the generator failed (${status})")
    endif()
    file(READ "${WORK_DIR}/build_info_${run}.cpp" stamp_${run})
endforeach()

if(NOT stamp_1 STREQUAL stamp_2)
    message(FATAL_ERROR "two stamps of one instant differ:\n${stamp_1}\n${stamp_2}")
endif()
foreach(expected
        "release_id[] = \"TST-1_2_3_4-Build-5\""
        "build_type[] = \"Final_Build\""
        "build_banner[] = \"veltrim BUILD INFO:  built Fri Jan  2 00:00:00 UTC 1970  by "
        "  using GNU 12.2.0 on ")
    string(FIND "${stamp_1}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the stamp lacks '${expected}':\n${stamp_1}")
    endif()
endforeach()
