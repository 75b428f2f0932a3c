# The hardening Debian builds its packages with, for every target: the
# stack protector and stack clash protection, _FORTIFY_SOURCE where the
# build optimises (glibc needs the optimiser for it and warns without),
# control-flow protection where the processor has it, full RELRO with
# immediate binding, and position-independent executables.  None of it
# touches floating-point arithmetic, so the results keep their bits.

if(NOT VELTRIM_HARDENING)
    return()
endif()

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "hardening: the linker cannot make position-independent executables "
        "(configure with -DVELTRIM_HARDENING=OFF to build without): ${pie_output}")
endif()

add_compile_options(-fstack-protector-strong)
check_cxx_compiler_flag(-fstack-clash-protection VELTRIM_HAVE_STACK_CLASH_PROTECTION)
if(VELTRIM_HAVE_STACK_CLASH_PROTECTION)
    add_compile_options(-fstack-clash-protection)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64|i.86)$")
    check_cxx_compiler_flag(-fcf-protection VELTRIM_HAVE_CF_PROTECTION)
    if(VELTRIM_HAVE_CF_PROTECTION)
        add_compile_options(-fcf-protection)
    endif()
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    check_cxx_compiler_flag(-mbranch-protection=standard VELTRIM_HAVE_BRANCH_PROTECTION)
    if(VELTRIM_HAVE_BRANCH_PROTECTION)
        add_compile_options(-mbranch-protection=standard)
    endif()
endif()

# Level 3 checks sizes known only at run time as well; it needs
# __builtin_dynamic_object_size (GCC 12, clang 9) and says nothing to older
# C libraries, which treat it as 2.  The sanitizers check the same accesses
# their own way and intercept the plain functions, not the checked ones.
check_cxx_source_compiles([=[
    int main(int argc, char **) { return static_cast<int>(__builtin_dynamic_object_size(&argc, 0)); }
]=] VELTRIM_HAVE_DYNAMIC_OBJECT_SIZE)
if(VELTRIM_HAVE_DYNAMIC_OBJECT_SIZE)
    set(fortify_level 3)
else()
    set(fortify_level 2)
endif()
if(NOT VELTRIM_SANITIZE)
    add_compile_options(
        "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>"
        "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=${fortify_level}>")
endif()

add_link_options(LINKER:-z,relro LINKER:-z,now)
