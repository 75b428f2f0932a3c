# Run by CPack on its staging tree before it packs: strips every installed
# executable as Debian's dh_strip does, symbols and also the .comment and
# .note sections (compiler version strings nothing reads), which a plain
# strip leaves.
#
# Expects: CPACK_TEMPORARY_INSTALL_DIRECTORY, CPACK_VELTRIM_STRIP (strip for
# the package's architecture).

if(NOT CPACK_TEMPORARY_INSTALL_DIRECTORY)
    message(FATAL_ERROR "stripping executables: no staging directory")
endif()
if(NOT CPACK_VELTRIM_STRIP)
    message(FATAL_ERROR "stripping executables: no strip program (CMAKE_STRIP is empty)")
endif()

file(GLOB_RECURSE executables LIST_DIRECTORIES false
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(executable IN LISTS executables)
    if(IS_SYMLINK "${executable}")
        continue()
    endif()
    execute_process(
        COMMAND "${CPACK_VELTRIM_STRIP}" --remove-section=.comment --remove-section=.note
            "${executable}"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "stripping executables: strip ${executable} failed (${status})")
    endif()
endforeach()
