# The real program driven by the X server's keyboard alone, its focus read over the session's
# accessibility bus.
include(${CMAKE_CURRENT_LIST_DIR}/programa_real.cmake)
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_link_libraries(${TEST_TARGET} PRIVATE Qt6::DBus)
set_tests_properties(${TEST_TARGET} PROPERTIES TIMEOUT 300 LABELS app)
# Keys and the focus they move, read as they go: run alone, like the tests that time the interface.
set_tests_properties(${TEST_TARGET} PROPERTIES RUN_SERIAL TRUE)
# The focus is read from the accessibility bus's focus events, received by a slot.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/leitor_de_foco.h)
set_target_properties(${TEST_TARGET} PROPERTIES AUTOMOC ON)
