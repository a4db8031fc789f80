# The task runtime: thread pools and task handles, timers and deadlines,
# semaphores, flags and once-cells.
find_package(Threads REQUIRED)
target_sources(tarvik_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/parallel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timer.cpp
)
target_link_libraries(tarvik_platform PUBLIC Threads::Threads)
