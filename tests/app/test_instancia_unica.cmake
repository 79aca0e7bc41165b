# The starts run as children of their parent tests only; ctest does not list the child.
set(TEST_DISCOVER OFF)
gtest_discover_tests(${TEST_TARGET} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
  TEST_FILTER "-InstanciaFilha.*"
  PROPERTIES TIMEOUT 300 LABELS app)
