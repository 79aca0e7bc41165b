include(${CMAKE_CURRENT_LIST_DIR}/programa_real.cmake)
# Three starts of the program, two with long lists to read.
set_tests_properties(${TEST_TARGET} PROPERTIES TIMEOUT 600 LABELS app)
