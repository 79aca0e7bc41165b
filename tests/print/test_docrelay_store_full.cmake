target_compile_definitions(${TEST_TARGET} PRIVATE DOCRELAY_BIN="$<TARGET_FILE:docrelay>"
  VANTLERAPI_LIB="$<TARGET_FILE:vantlerapi>")
add_dependencies(${TEST_TARGET} docrelay vantlerapi)
set(TEST_PROPERTIES RESOURCE_LOCK ippeve_out)
