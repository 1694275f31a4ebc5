# Fuzzing of the server client's reply decoder and readers. The libFuzzer
# target needs clang (configure with CMAKE_CXX_COMPILER=clang++
# -DVELORIN_FUZZ=ON); the seed corpus is replayed through a normal build of
# the same harness in every test run.

option(VELORIN_FUZZ "Build the libFuzzer target of the server client's reply readers (clang)" OFF)

if(VELORIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELORIN_FUZZ needs clang++ (libFuzzer)")
  endif()
  set(_api_dir ${CMAKE_SOURCE_DIR}/app/api)
  add_executable(api_reply_fuzz ${CMAKE_CURRENT_LIST_DIR}/api_reply_fuzz.cpp
      ${_api_dir}/json_decode.cpp ${_api_dir}/json_reader.cpp ${_api_dir}/records.cpp
      ${_api_dir}/api_errors.cpp)
  target_include_directories(api_reply_fuzz PRIVATE ${_api_dir})
  target_compile_options(api_reply_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
      -fno-sanitize-recover=undefined)
  target_link_options(api_reply_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(api_reply_fuzz PRIVATE Qt6::Core)
  velorin_warnings(api_reply_fuzz)
endif()

add_executable(tst_api_fuzz_corpus ${CMAKE_CURRENT_LIST_DIR}/api_reply_fuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
target_link_libraries(tst_api_fuzz_corpus PRIVATE VelorinApp)
velorin_warnings(tst_api_fuzz_corpus)
add_test(NAME tst_api_fuzz_corpus
    COMMAND tst_api_fuzz_corpus ${CMAKE_CURRENT_LIST_DIR}/corpus)
set_tests_properties(tst_api_fuzz_corpus PROPERTIES TIMEOUT 60)
