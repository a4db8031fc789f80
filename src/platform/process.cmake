# Child processes: posix_spawn, with process descriptors where the kernel has them.
find_package(Threads REQUIRED)
target_sources(tarvik_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/process.cpp)
target_link_libraries(tarvik_platform PRIVATE Threads::Threads)
