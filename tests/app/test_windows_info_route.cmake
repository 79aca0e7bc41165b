# The printer collector is read against the private cupsd of the test services.
target_link_libraries(${TEST_TARGET} PRIVATE dr_cups_fixture)
