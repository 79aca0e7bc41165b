# One process for the whole binary: its traces (session log, request log) are those of a whole
# run, checked for secrets at its end and kept for review under tests/traces.
target_compile_definitions(${TEST_TARGET} PRIVATE CN_TEST_TRACE_DIR="${CMAKE_BINARY_DIR}/tests/traces")
set(TEST_DISCOVER OFF)
add_test(NAME ${TEST_TARGET} COMMAND ${TEST_TARGET})
set_tests_properties(${TEST_TARGET} PROPERTIES TIMEOUT 300)
