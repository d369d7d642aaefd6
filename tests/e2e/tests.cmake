# End-to-end tests of the self-extracting module (Windows build only): the
# module's size and imports, and runs of real self-extractors under Wine in a
# virtual X display, driven by the test program test_e2e.
if(NOT WIN32 OR NOT TARGET voksfx)
  return()
endif()

add_test(NAME module_image
  COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:voksfx> -DOBJDUMP=i686-w64-mingw32-objdump
          -P ${CMAKE_CURRENT_LIST_DIR}/check_module.cmake)

file(GLOB E2E_SRC CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(test_e2e ${E2E_SRC})
target_link_libraries(test_e2e PRIVATE vok_testsupport vok_front)
add_dependencies(test_e2e voksfx)

# Two entries over the same program: the run sequence, dialogs, prompts and
# texts (e2e), and the actions after extraction (e2e_after, suites After*).
# Screenshots are written to build/e2e.
set(E2E_OUT ${CMAKE_BINARY_DIR}/e2e)
file(MAKE_DIRECTORY ${E2E_OUT})
foreach(part e2e e2e_after)
  if(part STREQUAL "e2e")
    set(filter "-After*:*/After*")
  else()
    set(filter "After*:*/After*")
  endif()
  add_test(NAME ${part}
    COMMAND xvfb-run -a -s "-screen 0 1024x768x24" ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh
            $<TARGET_FILE:test_e2e> --gtest_brief=1 --gtest_filter=${filter})
  set_tests_properties(${part} PROPERTIES
    ENVIRONMENT "VOK_SFX_MODULE=Z:$<TARGET_FILE:voksfx>;VOK_E2E_OUT=Z:${E2E_OUT};WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
    TIMEOUT 1200
    RUN_SERIAL TRUE)
endforeach()

# Time to the first window, the module against our minimal dialog program in
# the same run (a benchmark, not a test: run it by hand, see the program).
foreach(variant min_dialog min_dialog_v6)
  add_executable(e2e_${variant} WIN32 ${CMAKE_CURRENT_LIST_DIR}/bench/min_dialog.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/bench/${variant}.rc)
  target_compile_options(e2e_${variant} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Os>)
  target_link_options(e2e_${variant} PRIVATE -static -Wl,--gc-sections -s)
endforeach()
add_executable(e2e_first_window ${CMAKE_CURRENT_LIST_DIR}/bench/first_window_bench.cpp
               ${CMAKE_CURRENT_LIST_DIR}/e2e_support.cpp)
target_link_libraries(e2e_first_window PRIVATE vok_testsupport vok_front)
add_dependencies(e2e_first_window voksfx e2e_min_dialog e2e_min_dialog_v6)

# A compressed solid self-extractor made by the native vok tool (skipped when
# the native preset is not built).
add_test(NAME e2e_compressed_sfx
  COMMAND ${CMAKE_COMMAND} -DVOK=${CMAKE_SOURCE_DIR}/build/native/vok -DMODULE=$<TARGET_FILE:voksfx>
          -DWINE_RUN=${CMAKE_SOURCE_DIR}/cmake/wine-run.sh -DFIXTURES=${CMAKE_SOURCE_DIR}/../shared/fixtures
          -DWORK=${E2E_OUT}/compressed_sfx -P ${CMAKE_CURRENT_LIST_DIR}/compressed_sfx.cmake)
set_tests_properties(e2e_compressed_sfx PROPERTIES
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
  SKIP_REGULAR_EXPRESSION "SKIPPED:"
  TIMEOUT 1200
  RUN_SERIAL TRUE)
