add_dependencies(${TEST_TARGET} cloudnorvale)
target_compile_definitions(${TEST_TARGET} PRIVATE CLOUDNORVALE_BIN="$<TARGET_FILE:cloudnorvale>")
target_link_libraries(${TEST_TARGET} PRIVATE xcb z)
# The window's answering time is measured: alone, so other tests' load is not counted as its own.
set(TEST_PROPERTIES RUN_SERIAL TRUE)
