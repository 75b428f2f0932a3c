# Run by CPack on its staging tree before it packs: compresses every manual
# page and the change log with `gzip -9n` (no name, no time stamp, so the
# same text gives the same bytes), as Debian ships them.  A link to a page
# is made a link to the compressed page.

if(NOT CPACK_TEMPORARY_INSTALL_DIRECTORY)
    message(FATAL_ERROR "compressing documentation: no staging directory")
endif()
find_program(GZIP_EXECUTABLE gzip REQUIRED)

file(GLOB_RECURSE pages LIST_DIRECTORIES false
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*"
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog")
foreach(page IN LISTS pages)
    if(page MATCHES "\\.gz$")
        continue()
    endif()
    if(IS_SYMLINK "${page}")
        file(READ_SYMLINK "${page}" target)
        file(REMOVE "${page}")
        file(CREATE_LINK "${target}.gz" "${page}.gz" SYMBOLIC)
        continue()
    endif()
    execute_process(COMMAND "${GZIP_EXECUTABLE}" -9n -f "${page}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "compressing documentation: gzip ${page} failed (${status})")
    endif()
endforeach()
