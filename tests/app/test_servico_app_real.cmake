add_dependencies(${TEST_TARGET} cloudnorvale)
target_compile_definitions(${TEST_TARGET} PRIVATE CLOUDNORVALE_BIN="$<TARGET_FILE:cloudnorvale>")
