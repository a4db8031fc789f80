# Files: atomic writes, private files and directories, JSON Lines, temporary directories, locks.
target_sources(tarvik_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/files.cpp)
