# `cmake --build <dir> --target bench_playback_cost`: tarn-player against mpv with the same video
# area (first frame, CPU per 10 s of playback, resident memory, frames drawn).
add_custom_target(bench_playback_cost
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/playback_cost.sh $<TARGET_FILE:tarn_player>
    DEPENDS tarn_player
    USES_TERMINAL
    COMMENT "tarn-player against mpv: first frame, CPU, memory and frames drawn")
