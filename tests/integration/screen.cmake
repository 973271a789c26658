# The screen's coordinator and controllers on real libmpv (no video output needed).
tarn_add_test(tst_screen_notifications SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_screen_notifications.cpp
              LIBS tarn_app)
