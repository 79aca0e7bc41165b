target_compile_definitions(${TEST_TARGET} PRIVATE PING_FIXTURES="${TEST_SOURCE_DIR}/fixtures/ping")
