target_compile_definitions(${TEST_TARGET} PRIVATE FAKE_WEB_SERVICE_BIN="$<TARGET_FILE:fake_web_service>"
  RUN_LOCAL_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/run-local.sh" BUILD_DIR="${CMAKE_BINARY_DIR}")
# The run script's test: the app it must not start, should it start it.
add_dependencies(${TEST_TARGET} fake_web_service cloudnorvale)
