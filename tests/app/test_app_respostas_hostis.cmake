add_dependencies(${TEST_TARGET} cloudnorvale)
target_compile_definitions(${TEST_TARGET} PRIVATE CLOUDNORVALE_BIN="$<TARGET_FILE:cloudnorvale>")
target_link_libraries(${TEST_TARGET} PRIVATE xcb z)
# Installers of hundreds of MiB made, signed, sent and checked: on a busy machine that takes minutes.
set(TEST_PROPERTIES TIMEOUT 1500)
