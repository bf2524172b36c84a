# GCC's libbacktrace for the Windows build, made with the MinGW-w64 cross
# compiler from the GCC sources that Debian ships (package gcc-12-source:
# /usr/src/gcc-12/gcc-12.*.tar.*). Its PE/COFF reader gives the stack records
# routines, source files and lines from the program's DWARF information.
#
# The library's own configure script (--host=x86_64-w64-mingw32) decides its
# settings; the result is kept in the build directory (libbacktrace/, with a
# stamp naming the source archive and the compiler), so a later configure of
# the same build directory reuses it.
#
# Sets SENTROVA_LIBBACKTRACE_MINGW to the library file and
# SENTROVA_LIBBACKTRACE_MINGW_INCLUDE to its headers' directory, or leaves
# them empty when no source archive is installed.
set(SENTROVA_LIBBACKTRACE_MINGW "")
set(SENTROVA_LIBBACKTRACE_MINGW_INCLUDE "")

file(GLOB _lbt_arquivos /usr/src/gcc-12/gcc-12*.tar.*)
list(FILTER _lbt_arquivos INCLUDE REGEX "/gcc-12[^/]*\\.tar\\.[a-z0-9]+$")
list(SORT _lbt_arquivos)
if(NOT _lbt_arquivos)
  message(STATUS "Stack records: no GCC sources (gcc-12-source), module and offsets only")
  return()
endif()
list(GET _lbt_arquivos -1 _lbt_arquivo)

set(_lbt_dir ${CMAKE_BINARY_DIR}/libbacktrace)
set(_lbt_lib ${_lbt_dir}/lib/libbacktrace.a)
set(_lbt_inc ${_lbt_dir}/include)
set(_lbt_marca "${_lbt_arquivo} ${CMAKE_C_COMPILER}")
set(_lbt_pronto FALSE)
if(EXISTS ${_lbt_dir}/pronto AND EXISTS ${_lbt_lib} AND EXISTS ${_lbt_inc}/backtrace.h
   AND EXISTS ${_lbt_inc}/gstdint.h)
  file(READ ${_lbt_dir}/pronto _lbt_marca_antiga)
  if(_lbt_marca_antiga STREQUAL _lbt_marca)
    set(_lbt_pronto TRUE)
  endif()
endif()

if(NOT _lbt_pronto)
  message(STATUS "Stack records: building libbacktrace from ${_lbt_arquivo}")
  file(REMOVE_RECURSE ${_lbt_dir})
  file(MAKE_DIRECTORY ${_lbt_dir}/src ${_lbt_dir}/obj ${_lbt_dir}/lib ${_lbt_inc})
  # Only what the library's configure and make use: its own directory, the
  # shared include/ and config/ (one level each), and the helper scripts.
  set(_lbt_membros)
  foreach(_m libbacktrace/* include/* config/* config.guess config.sub install-sh ltmain.sh
             missing mkinstalldirs compile depcomp config-ml.in test-driver)
    list(APPEND _lbt_membros "gcc-*/${_m}")
  endforeach()
  execute_process(
    COMMAND tar -xf ${_lbt_arquivo} -C ${_lbt_dir}/src --strip-components=1
            --wildcards --no-wildcards-match-slash ${_lbt_membros}
    RESULT_VARIABLE _lbt_r ERROR_VARIABLE _lbt_erro)
  if(NOT _lbt_r EQUAL 0 OR NOT EXISTS ${_lbt_dir}/src/libbacktrace/configure)
    message(FATAL_ERROR "libbacktrace: cannot unpack ${_lbt_arquivo}: ${_lbt_erro}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER} "CFLAGS=-O2 -g"
            ${_lbt_dir}/src/libbacktrace/configure --host=x86_64-w64-mingw32
            --disable-shared --enable-static
    WORKING_DIRECTORY ${_lbt_dir}/obj RESULT_VARIABLE _lbt_r
    OUTPUT_FILE ${_lbt_dir}/configure.log ERROR_FILE ${_lbt_dir}/configure.log)
  if(NOT _lbt_r EQUAL 0)
    message(FATAL_ERROR "libbacktrace: configure failed, see ${_lbt_dir}/configure.log")
  endif()
  cmake_host_system_information(RESULT _lbt_nucleos QUERY NUMBER_OF_LOGICAL_CORES)
  execute_process(
    COMMAND make -j${_lbt_nucleos} libbacktrace.la
    WORKING_DIRECTORY ${_lbt_dir}/obj RESULT_VARIABLE _lbt_r
    OUTPUT_FILE ${_lbt_dir}/make.log ERROR_FILE ${_lbt_dir}/make.log)
  if(NOT _lbt_r EQUAL 0 OR NOT EXISTS ${_lbt_dir}/obj/.libs/libbacktrace.a)
    message(FATAL_ERROR "libbacktrace: build failed, see ${_lbt_dir}/make.log")
  endif()
  file(COPY ${_lbt_dir}/obj/.libs/libbacktrace.a DESTINATION ${_lbt_dir}/lib)
  # backtrace.h reads gstdint.h, made by configure, where the language is no
  # C99 (C++ among them).
  file(COPY ${_lbt_dir}/src/libbacktrace/backtrace.h ${_lbt_dir}/obj/backtrace-supported.h
       ${_lbt_dir}/obj/gstdint.h DESTINATION ${_lbt_inc})
  # The sources and objects are not needed any more.
  file(REMOVE_RECURSE ${_lbt_dir}/src ${_lbt_dir}/obj)
  file(WRITE ${_lbt_dir}/pronto "${_lbt_marca}")
endif()

message(STATUS "Stack records: libbacktrace (PE/COFF) at ${_lbt_lib}")
set(SENTROVA_LIBBACKTRACE_MINGW ${_lbt_lib})
set(SENTROVA_LIBBACKTRACE_MINGW_INCLUDE ${_lbt_inc})
