# Stamps the build identification with SOURCE_DATE_EPOCH set, twice with the
# user and machine left to the build host and twice with them named, and
# checks that the two stamps of each pair are the same, dated by that
# instant, not by the clock, and name the host's user and machine, or the
# named ones.
#
# Expects: GENERATOR, TEMPLATE, WORK_DIR.

# Empty list elements (a user or machine not given) count.
cmake_minimum_required(VERSION 3.25)

set(ENV{SOURCE_DATE_EPOCH} 86400)
execute_process(COMMAND id -un OUTPUT_VARIABLE host_user OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND uname -a OUTPUT_VARIABLE host_machine OUTPUT_STRIP_TRAILING_WHITESPACE)

# Each case: its name, the user and the machine given ("" for none), and
# the ones the banner must name.
set(cases
    "host|||${host_user}|${host_machine}"
    "named|pkg-user|Linux (a \"package\" build)|pkg-user|Linux (a \\\"package\\\" build)")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 user)
    list(GET fields 2 machine)
    list(GET fields 3 expected_user)
    list(GET fields 4 expected_machine)
    foreach(run 1 2)
        execute_process(
            COMMAND "${CMAKE_COMMAND}" "-DTEMPLATE=${TEMPLATE}"
                "-DOUTPUT=${WORK_DIR}/build_info_${name}_${run}.cpp"
                "-DRELEASE_ID=TST-1_2_3_4-Build-5" "-DCOMPILER=GNU 12.2.0"
                "-DBUILD_USER=${user}" "-DBUILD_MACHINE=${machine}"
                -P "${GENERATOR}"
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${name}: the generator failed (${status})")
        endif()
        file(READ "${WORK_DIR}/build_info_${name}_${run}.cpp" stamp_${run})
    endforeach()

    if(NOT stamp_1 STREQUAL stamp_2)
        message(FATAL_ERROR "${name}: two stamps of one instant differ:\n${stamp_1}\n${stamp_2}")
    endif()
    foreach(expected
            "release_id[] = \"TST-1_2_3_4-Build-5\""
            "build_type[] = \"Final_Build\""
            "build_banner[] = \"veltrim BUILD INFO:  built Fri Jan  2 00:00:00 UTC 1970  by ${expected_user}  using GNU 12.2.0 on ${expected_machine}\";")
        string(FIND "${stamp_1}" "${expected}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${name}: the stamp lacks '${expected}':\n${stamp_1}")
        endif()
    endforeach()
endforeach()
