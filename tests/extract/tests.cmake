# The extraction tests build raw archive blocks and read the fixture manifest
# with the archive tests' helpers.
if(TARGET test_extract)
  target_sources(test_extract PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/archive/archive_test_util.cpp)
  target_include_directories(test_extract PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/archive)
endif()
