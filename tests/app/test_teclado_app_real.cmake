# The real program in a private session (bus, unlocked keyring, display, accessibility bus) of its
# own, driven by the X server's keyboard alone, its focus read over the accessibility bus.
find_package(X11 REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS DBus)
add_dependencies(${TEST_TARGET} cloudnorvale)
target_compile_definitions(${TEST_TARGET} PRIVATE CLOUDNORVALE_BIN="$<TARGET_FILE:cloudnorvale>")
target_link_libraries(${TEST_TARGET} PRIVATE Qt6::DBus X11::X11 X11::Xtst)
set(TEST_DISCOVER OFF)
add_test(NAME ${TEST_TARGET} COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/with-session.sh $<TARGET_FILE:${TEST_TARGET}>)
set_tests_properties(${TEST_TARGET} PROPERTIES TIMEOUT 300 LABELS app)
