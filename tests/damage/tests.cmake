# The damage oracle: damaged copies of the shared fixtures, each extracted in
# a process of its own (POSIX). scripts/test.sh runs it as a stage of its
# own with a time budget; it is not part of ctest.
if(NOT WIN32)
  add_executable(damage_oracle ${CMAKE_CURRENT_LIST_DIR}/damage_oracle.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/../archive/archive_test_util.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/../support/support.cpp)
  target_include_directories(damage_oracle PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../archive
                             ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(damage_oracle PRIVATE vok_engine)
endif()
