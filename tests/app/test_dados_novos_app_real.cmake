# The real program in a private session (bus, unlocked keyring, display, home) of its own, so that
# the connection data it keeps meets no other test's.
add_dependencies(${TEST_TARGET} cloudnorvale)
target_compile_definitions(${TEST_TARGET} PRIVATE CLOUDNORVALE_BIN="$<TARGET_FILE:cloudnorvale>")
set(TEST_DISCOVER OFF)
add_test(NAME ${TEST_TARGET} COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/with-session.sh $<TARGET_FILE:${TEST_TARGET}>)
set_tests_properties(${TEST_TARGET} PROPERTIES TIMEOUT 300 LABELS app)
