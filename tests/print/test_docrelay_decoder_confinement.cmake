target_compile_definitions(${TEST_TARGET} PRIVATE DOCRELAY_BIN="$<TARGET_FILE:docrelay>"
  VANTLERAPI_LIB="$<TARGET_FILE:vantlerapi>")
add_dependencies(${TEST_TARGET} docrelay vantlerapi)
set(TEST_PROPERTIES RESOURCE_LOCK ippeve_out)
# The test that makes a helper's sanitizer report knows which sanitizer it is (GCC tells none for UBSan).
if(CN_SANITIZE STREQUAL "ubsan")
  target_compile_definitions(${TEST_TARGET} PRIVATE DOCRELAY_UNDEFINED_SANITIZER)
endif()
