# Update service against a real HTTP(S) server, its hand-over to the updater, and the updater program.
tarn_add_test(tst_update_service_integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_update_service_integration.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/update_test_support.h
    LIBS tarn_core)

if(TARGET tarn-player-updater)
  find_package(LibArchive 3.3 REQUIRED)
  tarn_add_test(tst_updater
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_updater.cpp
              ${CMAKE_SOURCE_DIR}/tests/support/update_test_support.h
              ${CMAKE_SOURCE_DIR}/tests/support/update_zip.h
      LIBS tarn_core LibArchive::LibArchive)
  add_dependencies(tst_updater tarn-player-updater)
endif()
