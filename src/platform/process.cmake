# Child processes: posix_spawn (a fork for those that end with us), with process
# descriptors where the kernel has them; output to a pipe that lends large
# texts; the stop signals.
find_package(Threads REQUIRED)
target_sources(tarvik_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/process.cpp ${CMAKE_CURRENT_LIST_DIR}/pipe_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stop_signals.cpp)
target_link_libraries(tarvik_platform PRIVATE Threads::Threads)
