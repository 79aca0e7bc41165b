include(${CMAKE_CURRENT_LIST_DIR}/programa_real.cmake)
