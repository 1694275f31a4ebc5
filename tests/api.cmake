# Tests of the server client's endpoints, and the fuzzing of its reply readers.
# Included from tests/CMakeLists.txt.

velorin_add_test(tst_api_practice unit/tst_api_practice.cpp unit/api_fixture.h)
velorin_add_test(tst_api_account unit/tst_api_account.cpp unit/api_fixture.h)
velorin_add_test(tst_api_activity unit/tst_api_activity.cpp unit/api_fixture.h)
velorin_add_test(tst_api_progress unit/tst_api_progress.cpp unit/api_fixture.h)

include(${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz.cmake)
