# `cpack -G DEB` in the build folder: a Debian package of the installed tree under /usr. Library
# dependencies come from the linked shared libraries (dpkg-shlibdeps); the rest are what the
# player loads or runs at run time: QML modules, the platform plugin, fonts, ffmpeg, Qt's Chinese
# texts for the file chooser's dialogs and xdg-mime for the file associations.
set(CPACK_PACKAGE_NAME "tarn-player")
set(CPACK_PACKAGE_VENDOR "Tarn Player developers")
set(CPACK_PACKAGE_CONTACT "Tarn Player developers <packaging@tarn-player.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Video player with real-time picture enhancement")
# One string with line breaks: a CMake list here would reach the control file with ";" in the text.
set(CPACK_PACKAGE_DESCRIPTION "Tarn Player plays local video files and http(s) addresses, HLS
playlists included, with GPU shader super resolution (EWA Lanczos, FSRCNNX,
Anime4K), motion interpolation to the display rate, offline AI 2x upscaling
with the realesr-animevideov3 network, seek previews, an FPS badge, network
statistics and downloads of the playing network media. Its interface is in
Chinese.")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The player's own library (lib/tarn-player/libtarn_app.so) is private: dpkg-shlibdeps finds it here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/bin")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ffmpeg, qt6-qpa-plugins, qt6-image-formats-plugins, libqt6svg6, qml6-module-qtquick, qml6-module-qtquick-controls, \
qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-window, \
qml6-module-qtqml-workerscript, fonts-noto-cjk, fonts-manrope, fonts-material-design-icons-iconfont, \
qt6-translations-l10n, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dbus-user-session | dbus-x11")

# CPack calls ldconfig from postinst and postrm for any shared library under /usr/lib, also a
# private one in /usr/lib/tarn-player that ldconfig never looks at; the package needs no scripts.
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/deb_without_ldconfig.cmake")

include(CPack)
