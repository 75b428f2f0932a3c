# Where the bash completion of veltrim-inspect is installed: the directory
# bash-completion loads completions from on demand.  pkg-config's
# completionsdir names it when bash-completion is installed; it is taken
# relative to bash-completion's own prefix, so that it follows the install
# prefix (/usr for the package, /usr/local for a source install, both of
# which bash-completion searches).  Without pkg-config or bash-completion,
# the directory bash-completion uses by default.

set(veltrim_completions_default "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_get_variable(veltrim_completions_dir bash-completion completionsdir)
    pkg_get_variable(veltrim_completions_prefix bash-completion prefix)
    if(veltrim_completions_dir AND veltrim_completions_prefix
            AND veltrim_completions_dir MATCHES "^${veltrim_completions_prefix}/(.+)$")
        set(veltrim_completions_default "${CMAKE_MATCH_1}")
    endif()
endif()
set(VELTRIM_BASH_COMPLETION_DIR "${veltrim_completions_default}" CACHE STRING
    "Directory, relative to the install prefix, for the bash completion of veltrim-inspect")
