# Writes the build identification source at build time, so that its date is
# the build's.  With SOURCE_DATE_EPOCH set the date is that instant, in UTC,
# and an unchanged build writes an unchanged file.
#
# Expects: TEMPLATE, OUTPUT, RELEASE_ID, COMPILER; BUILD_USER and
# BUILD_MACHINE name the user and describe the machine, and when empty are
# `id -un` and `uname -a` here and now.

function(capture_output variable)
    execute_process(COMMAND ${ARGN}
        OUTPUT_VARIABLE text
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "build information: '${ARGN}' failed (${status})")
    endif()
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

function(c_string_body variable text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "\n" " " text "${text}")
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    capture_output(build_date env LC_ALL=C date -u -d "@$ENV{SOURCE_DATE_EPOCH}")
else()
    capture_output(build_date env LC_ALL=C date)
endif()
if("${BUILD_USER}" STREQUAL "")
    capture_output(build_user id -un)
else()
    set(build_user "${BUILD_USER}")
endif()
if("${BUILD_MACHINE}" STREQUAL "")
    capture_output(build_machine uname -a)
else()
    set(build_machine "${BUILD_MACHINE}")
endif()

c_string_body(VELTRIM_RELEASE_ID "${RELEASE_ID}")
c_string_body(VELTRIM_BUILD_BANNER
    "veltrim BUILD INFO:  built ${build_date}  by ${build_user}  using ${COMPILER} on ${build_machine}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
