target_compile_definitions(${TEST_TARGET} PRIVATE DOCRELAY_BIN="$<TARGET_FILE:docrelay>")
add_dependencies(${TEST_TARGET} docrelay)
