target_compile_definitions(${TEST_TARGET} PRIVATE SCRIPTS_DIR="${CMAKE_SOURCE_DIR}/scripts")
