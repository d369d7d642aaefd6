# The command-line tests read the fixture manifest with the archive tests'
# JSON reader.
if(TARGET test_cli)
  target_sources(test_cli PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../archive/archive_test_util.cpp)
  target_include_directories(test_cli PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../archive)
endif()

# The self-extractor tests read executables with the tool's own resource
# code and check catalogs with the module's catalog code.
if(TARGET test_cli)
  target_sources(test_cli PRIVATE
    ${CMAKE_SOURCE_DIR}/src/cli/pe_image.cpp ${CMAKE_SOURCE_DIR}/src/cli/pe_resources.cpp
    ${CMAKE_SOURCE_DIR}/src/cli/sfx_resources.cpp ${CMAKE_SOURCE_DIR}/src/cli/catalog_tool.cpp
    ${CMAKE_SOURCE_DIR}/src/cli/host.cpp ${CMAKE_SOURCE_DIR}/src/cli/host.${VOK_BACKEND}.cpp)
  target_link_libraries(test_cli PRIVATE vok_front)
  # The tool's own headers, as vok sees them.
  target_include_directories(test_cli PRIVATE ${CMAKE_BINARY_DIR}/include/vok)
endif()

# In the Windows build: the self-extractor tests of the native test program
# (they need vok, which only the native build makes) against this build's
# module under Wine, and the module built twice for equal bytes.
if(WIN32 AND TARGET voksfx)
  add_test(NAME sfx_tool
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_sfx_tests.sh ${CMAKE_SOURCE_DIR}/build/native $<TARGET_FILE:voksfx>
            ${CMAKE_BINARY_DIR} ${VOK_FIXTURES})
  set_tests_properties(sfx_tool PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 1200)
  add_test(NAME module_reproducible
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DTREE=${CMAKE_BINARY_DIR}/reproducible-check
            -DMODULE=$<TARGET_FILE:voksfx> -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE} -DTYPE=${CMAKE_BUILD_TYPE}
            -P ${CMAKE_CURRENT_LIST_DIR}/check_reproducible.cmake)
  set_tests_properties(module_reproducible PROPERTIES TIMEOUT 1200 RUN_SERIAL TRUE)
endif()

if(TARGET test_cli)
  # The JSON listing is parsed back with the same library vok writes it with;
  # --version is compared with the build's version; the manual page, the
  # completion and the README are read from the sources.
  target_link_libraries(test_cli PRIVATE nlohmann_json::nlohmann_json)
  target_compile_definitions(test_cli PRIVATE VOK_VERSION="${PROJECT_VERSION}" VOK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# In the Windows build: vok.exe itself, run under Wine by a Windows test
# program on the fixtures.
if(WIN32 AND TARGET vok)
  add_executable(test_vok_exe ${CMAKE_CURRENT_LIST_DIR}/windows/vok_exe_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/windows/run_vok.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/../archive/archive_test_util.cpp)
  target_include_directories(test_vok_exe PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../archive)
  target_link_libraries(test_vok_exe PRIVATE vok_testsupport)
  add_dependencies(test_vok_exe vok)
  add_test(NAME vok_exe COMMAND test_vok_exe --gtest_brief=1)
  set_tests_properties(vok_exe PROPERTIES
    ENVIRONMENT "VOK_FIXTURES=${VOK_FIXTURES_FOR_TEST};VOK_BIN=Z:$<TARGET_FILE:vok>"
    TIMEOUT 900)
endif()
