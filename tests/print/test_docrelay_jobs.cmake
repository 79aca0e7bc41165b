target_compile_definitions(${TEST_TARGET} PRIVATE DOCRELAY_BIN="$<TARGET_FILE:docrelay>"
  VANTLERAPI_LIB="$<TARGET_FILE:vantlerapi>" SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(${TEST_TARGET} docrelay vantlerapi)
# Some of these stop the test services' cupsd for a while (SIGSTOP) or make the services afresh: nothing
# else may be using them then.
set(TEST_PROPERTIES RESOURCE_LOCK ippeve_out RUN_SERIAL TRUE)
