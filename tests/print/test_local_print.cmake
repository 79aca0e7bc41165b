target_compile_definitions(${TEST_TARGET} PRIVATE LOCAL_PRINT_BIN="$<TARGET_FILE:docrelay_local_print>"
  DOCRELAY_BIN="$<TARGET_FILE:docrelay>" VANTLERAPI_LIB="$<TARGET_FILE:vantlerapi>"
  RUN_LOCAL_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/run-local.sh" BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(${TEST_TARGET} docrelay_local_print docrelay vantlerapi)
# Its PDFs are found as the newest jobs of the test services' PDF queue, which the printing tests also print on.
set(TEST_PROPERTIES RESOURCE_LOCK ippeve_out)
