# The manual pages, man/<page>.in, made into build/man/<page> with the
# version and date in their header, and installed from there.
#
# The date is that of SOURCE_DATE_EPOCH when it is set (the reproducible and
# package builds set it), otherwise that of the latest packaging/changelog
# entry: never the day of the build, so the same sources give the same
# pages.  It is written YYYY-MM-DD, the form mandoc and man-db read as a date.

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP VELTRIM_MANUAL_DATE "%Y-%m-%d" UTC)
else()
    file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" changelog_trailer
        REGEX "^ -- " LIMIT_COUNT 1)
    # " -- name <mail>  Mon, 21 Dec 2026 07:00:00 +0000"
    if(NOT changelog_trailer MATCHES
            "  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
        message(FATAL_ERROR "packaging/changelog: the latest entry's trailer line "
            "(' -- name <mail>  Day, DD Mon YYYY hh:mm:ss +zzzz') has no date")
    endif()
    set(day "${CMAKE_MATCH_1}")
    set(month_name "${CMAKE_MATCH_2}")
    set(year "${CMAKE_MATCH_3}")
    set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND month_names "${month_name}" month_index)
    if(month_index LESS 0)
        message(FATAL_ERROR "packaging/changelog: '${month_name}' is no month")
    endif()
    math(EXPR month "${month_index} + 1")
    if(month LESS 10)
        set(month "0${month}")
    endif()
    if(day LESS 10)
        string(REGEX REPLACE "^0?" "0" day "${day}")
    endif()
    set(VELTRIM_MANUAL_DATE "${year}-${month}-${day}")
endif()

# Configures man/<page>.in into the build tree and installs the result.
function(veltrim_manual_page page)
    set(generated "${PROJECT_BINARY_DIR}/man/${page}")
    configure_file("${PROJECT_SOURCE_DIR}/man/${page}.in" "${generated}" @ONLY)
    if(PROJECT_IS_TOP_LEVEL)
        install(FILES "${generated}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endfunction()
