include(${CMAKE_CURRENT_LIST_DIR}/programa_real.cmake)
# Starts of the program with long lists to read and ten updates each: its figures are the program's
# alone, and its waits are not shared with the rest of the suite's real programs.
set_tests_properties(${TEST_TARGET} PROPERTIES TIMEOUT 900 LABELS app RUN_SERIAL TRUE)
