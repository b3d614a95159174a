# The sanitiser's attack-vector table, run through the sanitiser by a small program and loaded
# into headless Chromium next to a loopback server that counts every request.
add_executable(sanitize_vectors ${CMAKE_CURRENT_LIST_DIR}/sanitize_vectors.cpp)
target_link_libraries(sanitize_vectors PRIVATE tidewell_core nlohmann_json::nlohmann_json)

set(TIDEWELL_SANITIZER_BROWSER ${CMAKE_CURRENT_LIST_DIR}/browser)
add_test(NAME sanitizer_browser_packages
         COMMAND ${CMAKE_COMMAND} -DDIR=${TIDEWELL_SANITIZER_BROWSER}
                 -DLOCK=${CMAKE_BINARY_DIR}/sanitizer-npm.lock
                 -P ${TIDEWELL_SANITIZER_BROWSER}/npm_ci.cmake)
# A minute or more of browser work: a cost above the quick tests' makes ctest start it (and the
# package step before it) early rather than leave it running alone at the end.
set_tests_properties(sanitizer_browser_packages PROPERTIES FIXTURES_SETUP sanitizer_browser_npm TIMEOUT 300 COST 1000)

add_test(NAME sanitizer_browser
         COMMAND node ${TIDEWELL_SANITIZER_BROWSER}/vectors.mjs
                 $<TARGET_FILE:sanitize_vectors> ${CMAKE_CURRENT_LIST_DIR}/vectors.json)
set_tests_properties(sanitizer_browser PROPERTIES FIXTURES_REQUIRED sanitizer_browser_npm TIMEOUT 600 COST 1000)
