target_compile_definitions(${TEST_TARGET} PRIVATE FAKE_WEB_SERVICE_BIN="$<TARGET_FILE:fake_web_service>")
add_dependencies(${TEST_TARGET} fake_web_service)
