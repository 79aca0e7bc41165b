target_compile_definitions(${TEST_TARGET} PRIVATE DOCRELAY_BIN="$<TARGET_FILE:docrelay>"
  VANTLERAPI_LIB="$<TARGET_FILE:vantlerapi>")
add_dependencies(${TEST_TARGET} docrelay vantlerapi)
# These stop the test services' cupsd for a while (SIGSTOP): nothing else may be using it then.
set(TEST_PROPERTIES RESOURCE_LOCK ippeve_out RUN_SERIAL TRUE)
