add_dependencies(${TEST_TARGET} cn_app_check)
target_compile_definitions(${TEST_TARGET} PRIVATE CN_APP_CHECK="$<TARGET_FILE:cn_app_check>")
