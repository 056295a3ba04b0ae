# A short bounded fuzz run of the argument reader, built with clang in a build folder of its own.
#   cmake -DSRC=<source> -DBIN=<folder> -DCXX=<clang++> -DCC=<clang> -P run_fuzz.cmake
if(NOT EXISTS ${BIN}/build.ninja)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${BIN} -G Ninja -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC}
            -DCORVANE_FUZZ=ON -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF -DCORVANE_BUILD_WEB=OFF
    RESULT_VARIABLE rc OUTPUT_QUIET)
  if(rc)
    message(FATAL_ERROR "configuring the fuzz build failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN} --target fuzz_args RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building fuzz_args failed")
endif()
execute_process(COMMAND ${BIN}/common/fuzz_args -runs=20000 -max_total_time=120 RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "fuzz_args found a failing input")
endif()
