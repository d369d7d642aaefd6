# Windows only: the browser host's OLE container, method by method, and the
# viewer's plain-text fall-back, run under Wine in a virtual X display.
if(NOT WIN32 OR NOT TARGET vok_front)
  return()
endif()

file(GLOB VIEWER_WIN32_SRC CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/win32/*.cpp)
add_executable(test_viewer_win32 ${VIEWER_WIN32_SRC} ${CMAKE_SOURCE_DIR}/src/viewer/html_viewer.win32.cpp)
target_link_libraries(test_viewer_win32 PRIVATE vok_testsupport vok_front ole32 comctl32 uuid gdi32 user32)
add_test(NAME viewer_win32
  COMMAND xvfb-run -a -s "-screen 0 1024x768x24" ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh
          $<TARGET_FILE:test_viewer_win32> --gtest_brief=1)
set_tests_properties(viewer_win32 PROPERTIES
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
  TIMEOUT 600)
