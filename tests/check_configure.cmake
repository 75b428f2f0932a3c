# Configures the project in a fresh build tree, one way per CASE, and checks
# what that configure made:
#
#   default_build_type   no CMAKE_BUILD_TYPE given: a Release build
#   without_googletest   GoogleTest not found: configured, a warning that
#                        names libgtest-dev, no tests
#   without_inspect      -DVELTRIM_BUILD_INSPECT=OFF and no nlohmann-json:
#                        configured, veltrim but no veltrim-inspect
#   as_subproject        included by another project: no tests, no install
#                        rules, no package, the build type left to it
#
# Expects: CASE, SOURCE_DIR, WORK_DIR, GENERATOR, CXX_COMPILER,
# TOOLCHAIN_FILE (may be empty).

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(build "${WORK_DIR}/build")
set(source "${SOURCE_DIR}")
set(arguments "")

if(CASE STREQUAL "without_googletest")
    list(APPEND arguments -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
        "-DVELTRIM_GTEST_SOURCE_DIR=${WORK_DIR}/no-googletest")
elseif(CASE STREQUAL "without_inspect")
    list(APPEND arguments -DVELTRIM_BUILD_INSPECT=OFF -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON)
elseif(CASE STREQUAL "as_subproject")
    set(source "${WORK_DIR}/parent")
    file(WRITE "${source}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES CXX)
include(CTest)
add_subdirectory(\"${SOURCE_DIR}\" veltrim)
")
elseif(NOT CASE STREQUAL "default_build_type")
    message(FATAL_ERROR "unknown case '${CASE}'")
endif()
if(TOOLCHAIN_FILE)
    list(APPEND arguments "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()

# CMake's file API lists the targets, whatever the generator.
file(WRITE "${build}/.cmake/api/v1/query/codemodel-v2" "")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${GENERATOR}"
        "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" ${arguments}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CASE}: the configure failed (${status}):\n${output}\n${errors}")
endif()

function(fail why)
    message(FATAL_ERROR "${CASE}: ${why}\n--- configure output:\n${output}\n${errors}")
endfunction()

# The tests ctest knows in the new tree, and its targets, one a line.
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" -N
    OUTPUT_VARIABLE tests RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    fail("ctest -N failed (${status})")
endif()
file(GLOB codemodel "${build}/.cmake/api/v1/reply/codemodel-v2-*.json")
if(NOT codemodel)
    fail("CMake's file API wrote no code model")
endif()
file(READ "${codemodel}" codemodel_json)
string(JSON target_count LENGTH "${codemodel_json}" configurations 0 targets)
set(targets "")
math(EXPR last_target "${target_count} - 1")
foreach(index RANGE ${last_target})
    string(JSON name GET "${codemodel_json}" configurations 0 targets ${index} name)
    string(APPEND targets "${name}\n")
endforeach()
load_cache("${build}" READ_WITH_PREFIX cached_ CMAKE_BUILD_TYPE)

function(expect_build_type type)
    if(NOT "${cached_CMAKE_BUILD_TYPE}" STREQUAL "${type}")
        fail("CMAKE_BUILD_TYPE is '${cached_CMAKE_BUILD_TYPE}', not '${type}'")
    endif()
endfunction()
# expect_target(<YES|NO> <target>): the target is configured, or is not.
function(expect_target wanted target)
    string(FIND "\n${targets}" "\n${target}\n" at)
    if(wanted AND at EQUAL -1)
        fail("no target ${target}:\n${targets}")
    elseif(NOT wanted AND NOT at EQUAL -1)
        fail("a target ${target}:\n${targets}")
    endif()
endfunction()
# expect_tests(<YES|NO> <regex>): a test whose name matches is there, or none is.
function(expect_tests wanted regex)
    if(wanted AND NOT tests MATCHES "Test +#[0-9]+: ${regex}")
        fail("no test matches ${regex}:\n${tests}")
    elseif(NOT wanted AND tests MATCHES "Test +#[0-9]+: ${regex}")
        fail("a test matches ${regex}:\n${tests}")
    endif()
endfunction()

if(CASE STREQUAL "default_build_type")
    expect_build_type(Release)
    expect_tests(YES argument_checks_test)
elseif(CASE STREQUAL "without_googletest")
    if(NOT errors MATCHES "GoogleTest not found \\(Debian: (libgtest-dev|googletest)[,)]")
        fail("no warning names GoogleTest and its package")
    endif()
    expect_tests(NO ".")
    expect_target(YES veltrim-inspect)
elseif(CASE STREQUAL "without_inspect")
    expect_target(NO veltrim-inspect)
    expect_target(NO veltrim_inspect_core)
    expect_target(YES veltrim)
    expect_tests(NO inspect)
    expect_tests(YES argument_checks_test)
elseif(CASE STREQUAL "as_subproject")
    expect_build_type("")
    expect_tests(NO ".")
    expect_target(YES veltrim)
    if(EXISTS "${build}/CPackConfig.cmake")
        fail("the package was configured in the including project")
    endif()
    # Install rules for veltrim would fail here: nothing is built yet.
    execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build}" --prefix "${WORK_DIR}/prefix"
        OUTPUT_VARIABLE install_output ERROR_VARIABLE install_errors RESULT_VARIABLE status)
    file(GLOB_RECURSE installed "${WORK_DIR}/prefix/*")
    if(NOT status EQUAL 0 OR installed)
        fail("the including project installs veltrim's files (${status}):\n${install_output}\n${install_errors}")
    endif()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
