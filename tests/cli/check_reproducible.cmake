# Builds the module a second time in a fresh tree at another path and
# compares it byte for byte with the module of the build under test: no
# time stamp or build path may reach the file.
# -DSOURCE=<source tree> -DTREE=<scratch folder> -DMODULE=<module built> -DTOOLCHAIN=<file> -DTYPE=<build type>
file(REMOVE_RECURSE "${TREE}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${TREE}" -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
                        -DCMAKE_BUILD_TYPE=${TYPE} -DVOK_BUILD_TESTS=OFF
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the second build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${TREE}" --target voksfx -j2 RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the second build failed")
endif()
file(SHA256 "${MODULE}" first)
file(SHA256 "${TREE}/src/app/voksfx.exe" second)
file(REMOVE_RECURSE "${TREE}")
message(STATUS "first build  ${first}\nsecond build ${second}")
if(NOT first STREQUAL second)
  message(FATAL_ERROR "the two builds of the module differ")
endif()
