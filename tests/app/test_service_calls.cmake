# The interface thread's longest hold is measured: alone, so other tests' load is not counted as its own.
set(TEST_PROPERTIES RUN_SERIAL TRUE)
