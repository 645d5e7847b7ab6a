# TRV_SANITIZE=thread|address applies to every target of the build.
if(TRV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -g -O1)
  add_link_options(-fsanitize=thread)
elseif(TRV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT TRV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown TRV_SANITIZE value: ${TRV_SANITIZE}")
endif()

# The fuzz build (clang only) instruments everything it compiles for libFuzzer and, by default,
# ASan and UBSan. A long run for depth may trade ASan for speed: -DTRV_FUZZ_SANITIZERS=undefined.
set(TRV_FUZZ_SANITIZERS "address,undefined" CACHE STRING "Sanitizers of the fuzz build besides libFuzzer")
if(TRV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TRV_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,${TRV_FUZZ_SANITIZERS} -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=${TRV_FUZZ_SANITIZERS})
endif()
