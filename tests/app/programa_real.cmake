# Tests of the real program on an X server of their own, driven through XTEST; a private session
# (bus, unlocked keyring, home) of their own, so the program's keyring items meet no other test's.
# Included by such a test's own .cmake, which may then set a longer TIMEOUT.
find_package(X11 REQUIRED)
add_dependencies(${TEST_TARGET} cloudnorvale)
target_compile_definitions(${TEST_TARGET} PRIVATE CLOUDNORVALE_BIN="$<TARGET_FILE:cloudnorvale>")
target_link_libraries(${TEST_TARGET} PRIVATE X11::X11 X11::Xtst)
set(TEST_DISCOVER OFF)
add_test(NAME ${TEST_TARGET} COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/with-session.sh $<TARGET_FILE:${TEST_TARGET}>)
set_tests_properties(${TEST_TARGET} PROPERTIES TIMEOUT 240)
