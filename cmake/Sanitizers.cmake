# Sanitizer builds (scripts/sanitize.sh): -DCN_SANITIZE=asan|ubsan|tsan instruments every target of
# the tree, programs the tests start included. Warnings stay errors. Each sanitizer wants a build
# folder of its own (build-asan, build-ubsan, build-tsan).
set(CN_SANITIZE "" CACHE STRING "Sanitizer of this build: asan, ubsan, tsan or empty")
set_property(CACHE CN_SANITIZE PROPERTY STRINGS "" asan ubsan tsan)

if(CN_SANITIZE STREQUAL "")
  return()
elseif(CN_SANITIZE STREQUAL "asan")
  set(cn_sanitize_flags -fsanitize=address)
  # g++ 12 under AddressSanitizer warns of uninitialised members inside std::regex's std::function
  # (libstdc++'s own code, not ours); GCC documents sanitizers as raising this warning's false
  # positives. The ordinary build keeps it.
  add_compile_options(-Wno-maybe-uninitialized)
elseif(CN_SANITIZE STREQUAL "ubsan")
  # Every finding stops the program, so the test that met it fails.
  set(cn_sanitize_flags -fsanitize=undefined -fno-sanitize-recover=all)
elseif(CN_SANITIZE STREQUAL "tsan")
  set(cn_sanitize_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "CN_SANITIZE must be asan, ubsan or tsan (got '${CN_SANITIZE}')")
endif()
if(DOCRELAY_FUZZ)
  message(FATAL_ERROR "CN_SANITIZE and DOCRELAY_FUZZ are separate builds")
endif()

add_compile_options(${cn_sanitize_flags} -fno-omit-frame-pointer)
add_link_options(${cn_sanitize_flags})
if(CN_SANITIZE STREQUAL "tsan")
  # Every program takes Qt's vfork-style process starts as forks (shared/TsanClone.cpp); the
  # definition is exported so that Qt's call reaches it before the sanitizer's.
  add_library(cn_tsan_clone OBJECT ${CMAKE_SOURCE_DIR}/shared/TsanClone.cpp)
  link_libraries(cn_tsan_clone ${CMAKE_DL_LIBS})
  add_link_options(-Wl,--export-dynamic-symbol=clone)
endif()
