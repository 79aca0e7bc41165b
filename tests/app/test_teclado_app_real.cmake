include(${CMAKE_CURRENT_LIST_DIR}/programa_real.cmake)
# The window ping goes through xcb.
target_link_libraries(${TEST_TARGET} PRIVATE xcb)
# The focus is read from the accessibility bus's focus events, received by a slot.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/leitor_de_foco.h)
set_target_properties(${TEST_TARGET} PROPERTIES AUTOMOC ON)
# Starts of the program, one with a list of 120,000 analysts, one with a diagnostics run.
set_tests_properties(${TEST_TARGET} PROPERTIES TIMEOUT 900 LABELS app)
# Keys and the focus they move, read as they go: run alone, like the tests that time the interface.
set_tests_properties(${TEST_TARGET} PROPERTIES RUN_SERIAL TRUE)
