# The no-keyring case runs as a child of its parent test only; ctest does not list it.
set(TEST_DISCOVER OFF)
gtest_discover_tests(${TEST_TARGET} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
  TEST_FILTER "-KeychainSemSessao.*"
  PROPERTIES TIMEOUT 300 ENVIRONMENT "${TEST_ENV}")
