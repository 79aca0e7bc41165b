include(${CMAKE_CURRENT_LIST_DIR}/programa_real.cmake)
# The window ping goes through xcb.
target_link_libraries(${TEST_TARGET} PRIVATE xcb)
# The focus is read from the accessibility bus's focus events, received by a slot.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/leitor_de_foco.h)
set_target_properties(${TEST_TARGET} PROPERTIES AUTOMOC ON)
# Three starts of the program, two of them through a diagnostics run's start.
set_tests_properties(${TEST_TARGET} PROPERTIES TIMEOUT 600 LABELS app)
# Keys and the focus they move, read as they go: run alone, like the other keyboard walks.
set_tests_properties(${TEST_TARGET} PROPERTIES RUN_SERIAL TRUE)
