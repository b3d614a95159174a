# The project's scripts: package installation (with stand-ins for apt-get and dpkg-query).
add_test(NAME scripts_install_deps COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_deps_test.sh
                                           ${PROJECT_SOURCE_DIR}/scripts)
