tarvik_add_test_binary(platform_support_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/checked_url_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_services_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dotenv_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/loopback_listener_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reveal_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/url_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/whatwg_url_test.cpp
  LIBS tarvik_platform)
# The dialog hand-off tests run a GLib main loop of their own; the reveal
# tests a stand-in file manager on GIO's D-Bus.
pkg_check_modules(TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(platform_support_tests PRIVATE PkgConfig::TEST_GLIB PkgConfig::TEST_GIO)
