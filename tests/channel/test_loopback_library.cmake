target_link_libraries(${TEST_TARGET} PRIVATE vantlerapi)
target_compile_definitions(${TEST_TARGET} PRIVATE VANTLERAPI_LIB="$<TARGET_FILE:vantlerapi>")
target_link_libraries(${TEST_TARGET} PRIVATE ${CMAKE_DL_LIBS})
