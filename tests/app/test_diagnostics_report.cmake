# The test reads the archives back with libzip; the app loads it only through its zip module.
target_link_libraries(${TEST_TARGET} PRIVATE libzip::zip)
