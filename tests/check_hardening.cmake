# Reads each executable's ELF headers and dynamic symbols and fails unless
# it is position independent, has full RELRO (a GNU_RELRO segment and
# immediate binding), calls the stack protector's failure handler and, when
# EXPECT_FORTIFY is YES, calls at least one of glibc's checked (_chk)
# functions.
#
# A static executable (one without an interpreter) carries the C library,
# whose own code calls both whatever ours does: for it, the calls are looked
# for among the symbols that our archives, STATIC_ARCHIVES, leave undefined.
#
# Expects: READELF, NM, EXECUTABLES and STATIC_ARCHIVES (lists),
# EXPECT_FORTIFY (YES or NO).

function(read_elf variable executable)
    execute_process(COMMAND "${READELF}" -W ${ARGN} "${executable}"
        OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${READELF} ${ARGN} ${executable} failed (${status}): ${errors}")
    endif()
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# The symbols that our own archives call on and do not define, one to a
# line, as "nm" shows them after the executable's: " U name".
function(archive_calls variable)
    set(text "")
    foreach(archive IN LISTS STATIC_ARCHIVES)
        execute_process(COMMAND "${NM}" -u "${archive}"
            OUTPUT_VARIABLE calls ERROR_VARIABLE errors RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${NM} -u ${archive} failed (${status}): ${errors}")
        endif()
        string(REGEX REPLACE "[ \t]+U[ \t]+" " " calls "${calls}")
        string(APPEND text "${calls}")
    endforeach()
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(executable IN LISTS EXECUTABLES)
    read_elf(header "${executable}" --file-header)
    read_elf(dynamic "${executable}" --dynamic)
    read_elf(segments "${executable}" --program-headers)
    if(segments MATCHES "INTERP")
        read_elf(symbols "${executable}" --dyn-syms)
    elseif(STATIC_ARCHIVES)
        archive_calls(symbols)
    else()
        string(APPEND failures "\n  ${executable}: static, and no archives given to read its calls from")
        continue()
    endif()

    # Each check: what it shows, the text it reads and the pattern to find.
    set(checks
        "position independent (ELF type DYN)|header|Type:[ \t]+DYN"
        "position independent (FLAGS_1 PIE)|dynamic|\\(FLAGS_1\\)[^\n]* PIE"
        "RELRO (a GNU_RELRO segment)|segments|GNU_RELRO"
        "immediate binding (BIND_NOW or FLAGS_1 NOW)|dynamic|\\(BIND_NOW\\)|\\(FLAGS\\)[^\n]*BIND_NOW|\\(FLAGS_1\\)[^\n]* NOW"
        "stack protector (__stack_chk_fail)|symbols|__stack_chk_fail")
    if(EXPECT_FORTIFY)
        list(APPEND checks "_FORTIFY_SOURCE (a __*_chk function)|symbols| __[a-z0-9_]+_chk(@|\n|$)")
    endif()
    foreach(check IN LISTS checks)
        string(FIND "${check}" "|" first_bar)
        string(SUBSTRING "${check}" 0 ${first_bar} what)
        math(EXPR rest_at "${first_bar} + 1")
        string(SUBSTRING "${check}" ${rest_at} -1 rest)
        string(FIND "${rest}" "|" second_bar)
        string(SUBSTRING "${rest}" 0 ${second_bar} source)
        math(EXPR pattern_at "${second_bar} + 1")
        string(SUBSTRING "${rest}" ${pattern_at} -1 pattern)
        if(NOT "${${source}}" MATCHES "${pattern}")
            string(APPEND failures "\n  ${executable}: no ${what}")
        endif()
    endforeach()
endforeach()
if(failures)
    message(FATAL_ERROR "not hardened:${failures}")
endif()
list(LENGTH EXECUTABLES count)
message(STATUS "${count} executables hardened (fortify expected: ${EXPECT_FORTIFY})")
