# A Debian package of everything the project installs, made in a build tree
# by `cpack -G DEB`.  It takes whatever install() rules exist, without
# components, so that a program or page added later travels with it.

# lintian refuses a host that is not a domain (localhost); example.org is
# one, reserved so that it reaches no one by mistake.
set(VELTRIM_PACKAGE_MAINTAINER "veltrim maintainers <veltrim@example.org>" CACHE STRING
    "Maintainer named in the Debian package")

# The change log shipped as changelog.gz; a package's version is its latest
# entry's, so the two must agree.
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^veltrim \\(([^)]+)\\) ")
    message(FATAL_ERROR "packaging/changelog does not start with a 'veltrim (<version>) ' entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/changelog's latest entry is ${CMAKE_MATCH_1}, "
        "the project's version ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltrim)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [=[
veltrim reads the power_delta values of a device's calibration file,
smooths them with a low-pass FIR filter designed from its arguments, logs
how far the smoothed table lies from the stored one and, when that exceeds
a limit, writes a smoothed copy to /tmp/calibration.xml.  It never changes
the calibration file itself.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped as dh_strip strips (StripExecutables.cmake), not by CPack, whose
# plain strip leaves the .comment section.
set(CPACK_STRIP_FILES OFF)
set(CPACK_VELTRIM_STRIP "${CMAKE_STRIP}")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Debian ships manual pages and change logs compressed; whoever installs
# one, it is compressed in the package only, so an install from the build
# tree keeps plain text.
set(CPACK_PRE_BUILD_SCRIPTS
    "${CMAKE_CURRENT_LIST_DIR}/StripExecutables.cmake"
    "${CMAKE_CURRENT_LIST_DIR}/CompressDocumentation.cmake")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELTRIM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg names the host's architecture; a cross build names its target's.
if(CMAKE_CROSSCOMPILING)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64)$")
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
    endif()
endif()

# The copyright file in Debian's machine-readable format.  No licence is
# granted.
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/packaging/copyright" CONTENT [=[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: veltrim

Files: *
Copyright: 2026 the veltrim authors
License: all-rights-reserved
 All rights reserved.
]=])
install(FILES "${PROJECT_BINARY_DIR}/packaging/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

include(CPack)
