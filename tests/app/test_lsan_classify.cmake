# The sorter of LeakSanitizer reports and its list of library call sites, read from the tree.
target_compile_definitions(${TEST_TARGET} PRIVATE SCRIPTS_DIR="${CMAKE_SOURCE_DIR}/scripts")
