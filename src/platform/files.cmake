# Files: atomic writes, private files and directories, JSON Lines, temporary directories, locks.
target_sources(tarvik_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/files.cpp)
# Descriptors: the system's refusal in words, the reserve kept for calls into GLib.
target_sources(tarvik_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/descriptors.cpp)
