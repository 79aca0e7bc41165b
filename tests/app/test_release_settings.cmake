target_compile_definitions(${TEST_TARGET} PRIVATE CN_CMAKE="${CMAKE_COMMAND}" CN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The settings as a release build compiles them.
add_dependencies(${TEST_TARGET} cn_settings_release)
target_compile_definitions(${TEST_TARGET} PRIVATE CN_SETTINGS_RELEASE="$<TARGET_FILE:cn_settings_release>")
