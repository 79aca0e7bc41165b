add_dependencies(${TEST_TARGET} cn_bandeja_check)
target_compile_definitions(${TEST_TARGET} PRIVATE CN_BANDEJA_CHECK="$<TARGET_FILE:cn_bandeja_check>")
