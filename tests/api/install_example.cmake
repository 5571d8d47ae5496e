# Installs the built project into a fresh prefix under WORK_DIR, then builds
# examples/hello.cc against that prefix twice: as a CMake project with
# find_package(orbelle) (shared and static library) and by hand with the
# flags pkg-config gives for orbelle.pc. Each program must print the rows
# the example selects.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P install_example.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(expected "Marseille 873076\nLyon 522250\nNice 348085\n")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "failed (${rc}): ${line}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(check_hello program db)
  run(${program} ${db})
  if(NOT run_output STREQUAL expected)
    message(FATAL_ERROR "${program} printed:\n${run_output}\nexpected:\n${expected}")
  endif()
  message(STATUS "${program}: ok")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The package lays out its files under the prefix only.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(required include/orbelle/orbelle.h lib/liborbelle.a lib/pkgconfig/orbelle.pc
                 lib/cmake/orbelle/orbelleConfig.cmake)
  if(NOT required IN_LIST installed)
    message(FATAL_ERROR "${required} is not installed; installed: ${installed}")
  endif()
endforeach()
file(GLOB sonames ${prefix}/lib/liborbelle.so.*)
if(NOT sonames)
  message(FATAL_ERROR "no versioned shared library under ${prefix}/lib")
endif()

# find_package.
if(NOT DEFINED GENERATOR)
  set(GENERATOR Ninja)
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/cmake-build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
check_hello(${WORK_DIR}/cmake-build/hello ${WORK_DIR}/shared.orb)
check_hello(${WORK_DIR}/cmake-build/hello_static ${WORK_DIR}/static.orb)

# pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
find_program(CXX NAMES c++ g++ REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(${PKG_CONFIG} --cflags --libs orbelle)
separate_arguments(flags UNIX_COMMAND "${run_output}")
run(${PKG_CONFIG} --variable=libdir orbelle)
string(STRIP "${run_output}" libdir)
run(${CXX} -std=c++20 ${SOURCE_DIR}/examples/hello.cc ${flags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/hello_pc)
check_hello(${WORK_DIR}/hello_pc ${WORK_DIR}/pc.orb)
