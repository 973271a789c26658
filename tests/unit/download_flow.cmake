# The screen's download flow (folder dialog, fields, messages, cancel) against a real HTTP server.
tarn_add_test(tst_download_flow SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_download_flow.cpp LIBS tarn_app)
