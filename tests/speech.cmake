# Tests of speech and scoring, the on-device coach and speaking styles.
# Included from tests/CMakeLists.txt; every test is an executable in bin/.

function(velorin_speech_test name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARGN})
  velorin_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 60 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

velorin_speech_test(tst_word_diff ${CMAKE_CURRENT_LIST_DIR}/unit/tst_word_diff.cpp velorin_worddiff)
velorin_speech_test(tst_speaking_style ${CMAKE_CURRENT_LIST_DIR}/unit/tst_speaking_style.cpp VelorinApp)
velorin_speech_test(tst_voice ${CMAKE_CURRENT_LIST_DIR}/unit/tst_voice.cpp velorin_test_support VelorinApp)
velorin_speech_test(tst_local_ai ${CMAKE_CURRENT_LIST_DIR}/unit/tst_local_ai.cpp velorin_test_support VelorinApp)
velorin_speech_test(tst_ollama_runtime ${CMAKE_CURRENT_LIST_DIR}/integration/tst_ollama_runtime.cpp
    VelorinPlatform Qt6::Network)
