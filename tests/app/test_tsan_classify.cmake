# The sorter of ThreadSanitizer reports, read from the tree; the live race runs as a child only.
target_compile_definitions(${TEST_TARGET} PRIVATE SCRIPTS_DIR="${CMAKE_SOURCE_DIR}/scripts")
set(TEST_DISCOVER OFF)
gtest_discover_tests(${TEST_TARGET} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
  TEST_FILTER "-TsanCorridaFilho.*"
  PROPERTIES TIMEOUT 300 LABELS app)
