include(${CMAKE_CURRENT_LIST_DIR}/programa_real.cmake)
# The window ping goes through xcb.
target_link_libraries(${TEST_TARGET} PRIVATE xcb)

# Two starts of the program, each with long lists to read.
set_tests_properties(${TEST_TARGET} PROPERTIES TIMEOUT 400)
