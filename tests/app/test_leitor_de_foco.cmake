# The focus reader of the real-program keyboard walks, on the session's accessibility bus.
find_package(Qt6 REQUIRED COMPONENTS DBus)
find_package(X11 REQUIRED)
target_link_libraries(${TEST_TARGET} PRIVATE Qt6::DBus X11::X11 X11::Xtst)
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/leitor_de_foco.h)
set_target_properties(${TEST_TARGET} PROPERTIES AUTOMOC ON)
