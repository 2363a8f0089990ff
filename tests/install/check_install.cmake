# Installs the build into a fresh prefix, checks what lands there, then builds
# an example against it as a host would, once through find_package(Tarvex)
# and once through pkg-config, and runs both.
# Run by ctest: cmake -DBUILD_DIR=... -DWORK_DIR=... -P check_install.cmake
cmake_minimum_required(VERSION 3.20)

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

# The host prints the solve's result: HS71's optimum is 17.0140173.
function(check_host what exe)
  run_step("running the ${what} host" ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${prefix}/${LIBDIR}" ${exe})
  if(NOT step_output MATCHES "hs071: status 0, objective 17\\.0140[12]")
    message(FATAL_ERROR "the ${what} host did not print the optimum:\n${step_output}")
  endif()
  # The host links the library alone, by its SONAME; the library's own
  # dependencies are its business.
  run_step("reading the ${what} host's dependencies" ${OBJDUMP} -p ${exe})
  string(REGEX MATCHALL "NEEDED +[^ \n]+" needed "${step_output}")
  list(TRANSFORM needed REPLACE "NEEDED +" "")
  if(NOT "libtarvex.so.${SOVERSION}" IN_LIST needed)
    message(FATAL_ERROR "the ${what} host does not need libtarvex.so.${SOVERSION}: ${needed}")
  endif()
  foreach(lib ${needed})
    if(NOT lib MATCHES "^(libtarvex\\.so\\.${SOVERSION}|lib(c|m|dl|rt|pthread|gcc_s|asan|ubsan|tsan|lsan)\\.so.*|ld-linux.*)$")
      message(FATAL_ERROR "a private dependency reached the ${what} host's link: ${lib} (${needed})")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
# Every library on a host's link line becomes a dependency of the host
# (Debian's compilers link --as-needed by default), so a leak shows.
set(link_flags "-Wl,--no-as-needed ${SANITIZE_FLAGS}")
separate_arguments(host_flags UNIX_COMMAND "${link_flags}")
string(REGEX MATCH "^[0-9]+" SOVERSION "${VERSION}")

run_step("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})

# Only the library, its headers and its package files are installed.
string(TOLOWER "${CONFIG}" config)
set(expected
  include/tarvex.h include/tarvex_params.h
  ${LIBDIR}/libtarvex.so ${LIBDIR}/libtarvex.so.${SOVERSION} ${LIBDIR}/libtarvex.so.${VERSION}
  ${LIBDIR}/cmake/Tarvex/TarvexConfig.cmake ${LIBDIR}/cmake/Tarvex/TarvexConfigVersion.cmake
  ${LIBDIR}/cmake/Tarvex/TarvexTargets.cmake ${LIBDIR}/cmake/Tarvex/TarvexTargets-${config}.cmake
  ${LIBDIR}/pkgconfig/tarvex.pc)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files:\n  ${installed}\nexpected:\n  ${expected}")
endif()
file(READ_SYMLINK ${prefix}/${LIBDIR}/libtarvex.so link)
file(READ_SYMLINK ${prefix}/${LIBDIR}/libtarvex.so.${SOVERSION} soname_link)
if(NOT link STREQUAL "libtarvex.so.${SOVERSION}" OR NOT soname_link STREQUAL "libtarvex.so.${VERSION}")
  message(FATAL_ERROR "libtarvex.so -> ${link} -> ${soname_link}")
endif()

# find_package(Tarvex) from the prefix.
set(host_build ${WORK_DIR}/cmake-host)
run_step("configuring the find_package host"
  ${CMAKE_COMMAND} -S ${HOST_PROJECT} -B ${host_build} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DTARVEX_VERSION=${VERSION}
  -DHOST_SOURCE=${EXAMPLE} "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}")
file(STRINGS ${host_build}/CMakeCache.txt found_dir REGEX "^Tarvex_DIR:")
if(NOT found_dir STREQUAL "Tarvex_DIR:PATH=${prefix}/${LIBDIR}/cmake/Tarvex")
  message(FATAL_ERROR "find_package took another Tarvex: ${found_dir}")
endif()
run_step("building the find_package host" ${CMAKE_COMMAND} --build ${host_build})
check_host("find_package" ${host_build}/host)

# pkg-config tarvex from the prefix.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run_step("pkg-config --modversion" ${PKG_CONFIG} --modversion tarvex)
string(STRIP "${step_output}" modversion)
if(NOT modversion STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config reports version ${modversion}, not ${VERSION}")
endif()
run_step("pkg-config --cflags --libs" ${PKG_CONFIG} --cflags --libs tarvex)
separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
run_step("building the pkg-config host"
  ${C_COMPILER} ${host_flags} ${EXAMPLE} ${pc_flags} -o ${WORK_DIR}/pc-host)
check_host("pkg-config" ${WORK_DIR}/pc-host)

file(REMOVE_RECURSE ${WORK_DIR})
