target_compile_definitions(${TEST_TARGET} PRIVATE SCRIPTS_DIR="${CMAKE_SOURCE_DIR}/scripts" BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(${TEST_TARGET} docrelay_local_print docrelay vantlerapi)
# Each test starts services of its own, on ports it picks; two of them print many pages.
set(TEST_PROPERTIES TIMEOUT 900)
