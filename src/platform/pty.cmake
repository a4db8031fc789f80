# Pseudo-terminals: openpty() from the C library.
target_sources(tarvik_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pty.cpp)
