add_dependencies(${TEST_TARGET} vantlerapi)
target_compile_definitions(${TEST_TARGET} PRIVATE VANTLERAPI_LIB="$<TARGET_FILE:vantlerapi>")
