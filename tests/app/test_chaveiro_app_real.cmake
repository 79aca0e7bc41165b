# The real program in a private session (bus, keyring, display, accessibility bus) of its own; the
# test locks the session's keyring, stops it or ends it, while the program runs.
include(${CMAKE_CURRENT_LIST_DIR}/programa_real.cmake)
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_link_libraries(${TEST_TARGET} PRIVATE Qt6::DBus)
set_tests_properties(${TEST_TARGET} PROPERTIES TIMEOUT 600 LABELS app)
