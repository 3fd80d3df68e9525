# The doubles' own tests: each double answers as the platform's object it
# stands in for, where the renderer relies on it. Included from
# tests/CMakeLists.txt, since this folder's CMakeLists.txt is read with or
# without the tests, before tacemo_add_test exists.
tacemo_add_test(doubles_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/graph_objects_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/graph_doubles_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/poisoned_clock_test.cpp
  LIBS tacemo_platform)
