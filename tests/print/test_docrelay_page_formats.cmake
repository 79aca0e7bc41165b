target_compile_definitions(${TEST_TARGET} PRIVATE DOCRELAY_BIN="$<TARGET_FILE:docrelay>"
  VANTLERAPI_LIB="$<TARGET_FILE:vantlerapi>")
add_dependencies(${TEST_TARGET} docrelay vantlerapi)
# About sixty documents one after the other: more than the default bound under a sanitizer.
set(TEST_PROPERTIES RESOURCE_LOCK ippeve_out TIMEOUT 1200)
