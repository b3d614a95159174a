# The project's scripts: package installation (with stand-ins for apt-get and dpkg-query).
add_test(NAME scripts_install_deps COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_deps_test.sh
                                           ${PROJECT_SOURCE_DIR}/scripts)
# The page's build step: built on a fresh clone, skipped when nothing changed (a stand-in npm).
add_test(NAME scripts_build_web COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build_web_test.sh ${PROJECT_SOURCE_DIR}/scripts)
# The build's source globs: a build with nothing changed runs no CMake, and new files are still seen.
add_test(NAME scripts_source_glob COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/source_glob_test.sh ${PROJECT_SOURCE_DIR}/cmake)
