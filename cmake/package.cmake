# The packages, made with CPack from the install rules (cmake/install.cmake): a .deb on
# Linux, a zip and an NSIS installer on Windows.
set(CPACK_PACKAGE_NAME sorrel)
set(CPACK_PACKAGE_VENDOR "The Sorrel developers")
set(CPACK_PACKAGE_CONTACT "${SORREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal with one command line and a block per command")
# Lines of Debian's width: the .deb's long description keeps them as they are.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Sorrel runs your shell in a pseudo-terminal and keeps several terminal\n"
    "instances in one window. Commands are typed into a single command line that\n"
    "suggests completions, and each command becomes a block with its directory,\n"
    "the command, the time and its output. With bash, zsh and fish, blocks also\n"
    "show each command's exit status and duration. Editors, pagers and monitors\n"
    "get a terminal screen of their own while they run.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Sorrel)
set(CPACK_PACKAGE_EXECUTABLES sorrel Sorrel)
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP NSIS)
    set(CPACK_NSIS_DISPLAY_NAME Sorrel)
    set(CPACK_NSIS_PACKAGE_NAME Sorrel)
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION x11)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # Dependencies read from the binary's libraries by dpkg-shlibdeps, with the versions
    # the build machine has: a package built on Debian 12 installs on Debian 12 or later.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
