# The command-line tests read the fixture manifest with the archive tests'
# JSON reader.
if(TARGET test_cli)
  target_sources(test_cli PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../archive/archive_test_util.cpp)
  target_include_directories(test_cli PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../archive)
endif()
