# Offline tool services against the bare ffmpeg command lines they run (run by hand).
add_executable(bench_offline_tools ${CMAKE_CURRENT_LIST_DIR}/bench_offline_tools.cpp)
target_link_libraries(bench_offline_tools PRIVATE tarn_core)
target_include_directories(bench_offline_tools PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
