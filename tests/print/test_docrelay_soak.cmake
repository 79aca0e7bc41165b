target_compile_definitions(${TEST_TARGET} PRIVATE DOCRELAY_BIN="$<TARGET_FILE:docrelay>"
  VANTLERAPI_LIB="$<TARGET_FILE:vantlerapi>")
add_dependencies(${TEST_TARGET} docrelay vantlerapi)
# Alone: docrelay opens every queue of the test services' cupsd, so queues that other tests make and remove
# meanwhile come and go in its heap (0.3-0.4 MB between two sessions' figures, near the bound that tells a
# leak). And every document must be printed: one whose spooler request cupsd, serving every print test of
# the suite on a busy machine, leaves unanswered past docrelay's spooler bound (5 s) ends Cancel
# ("DocumentProperties() failed", GLE=1282: service unavailable).
set(TEST_PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE)
