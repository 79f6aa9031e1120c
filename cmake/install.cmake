# What `cmake --install` puts where: the app, and on Linux the files that let a desktop
# list, launch and recognise it. The packages (cmake/package.cmake) are made from this.
include(GNUInstallDirs)

# The umask of whoever builds must not reach the package's directories.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(sorrel_resources ${PROJECT_SOURCE_DIR}/resources)
# Named after the package, not the project, as Debian's tools expect.
set(sorrel_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/sorrel)

install(TARGETS sorrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${sorrel_resources}/fonts/OFL-JetBrainsMono.txt
              ${sorrel_resources}/fonts/LICENSE-NerdFontIcons.txt
        DESTINATION ${sorrel_docdir})

if(WIN32 AND NOT CMAKE_CROSSCOMPILING)
    # Qt's DLLs and plugins beside the exe (windeployqt), so that the zip and the
    # installer run where no Qt is installed. windeployqt runs on Windows only: the
    # mingw cross build lays out its folder itself (scripts/windows-build.sh).
    if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
        qt_generate_deploy_app_script(TARGET sorrel OUTPUT_SCRIPT sorrel_deploy_script
                                      NO_UNSUPPORTED_PLATFORM_ERROR)
        install(SCRIPT ${sorrel_deploy_script})
    elseif(Qt6_VERSION VERSION_GREATER_EQUAL 6.3)
        qt_generate_deploy_app_script(TARGET sorrel FILENAME_VARIABLE sorrel_deploy_script
                                      NO_UNSUPPORTED_PLATFORM_ERROR)
        install(SCRIPT ${sorrel_deploy_script})
    else()
        message(WARNING "Qt ${Qt6_VERSION} has no deployment script: the installed app "
                        "needs windeployqt run on it by hand")
    endif()
    # The compiler's runtime DLLs too: windeployqt only adds the runtime's installer.
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
    include(InstallRequiredSystemLibraries)
endif()

if(UNIX AND NOT APPLE)
    install(FILES ${sorrel_resources}/desktop/${SORREL_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
    install(FILES ${sorrel_resources}/desktop/${SORREL_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)

    set(sorrel_icondir ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor)
    install(FILES ${sorrel_resources}/icons/${SORREL_APP_ID}.svg
            DESTINATION ${sorrel_icondir}/scalable/apps)
    file(GLOB sorrel_icon_pngs ${sorrel_resources}/icons/${SORREL_APP_ID}-*.png)
    foreach(png ${sorrel_icon_pngs})
        string(REGEX MATCH "-([0-9]+)\\.png$" _ ${png})
        install(FILES ${png} DESTINATION ${sorrel_icondir}/${CMAKE_MATCH_1}x${CMAKE_MATCH_1}/apps
                RENAME ${SORREL_APP_ID}.png)
    endforeach()

    # Debian's copyright file, with the fonts' licence texts in its own format
    # (continuation lines indented, blank lines as " .").
    function(sorrel_dep5_text file out_var)
        file(READ ${file} text)
        string(REGEX REPLACE "\n+$" "" text "${text}")
        string(REPLACE "\n" "\n " text " ${text}")
        # Twice: one pass cannot replace two blank lines that touch.
        foreach(_ 1 2)
            string(REGEX REPLACE "\n [ \t]*\n" "\n .\n" text "${text}")
        endforeach()
        set(${out_var} "${text}" PARENT_SCOPE)
    endfunction()
    sorrel_dep5_text(${sorrel_resources}/fonts/OFL-JetBrainsMono.txt SORREL_OFL_TEXT)
    sorrel_dep5_text(${sorrel_resources}/fonts/LICENSE-NerdFontIcons.txt SORREL_EXPAT_TEXT)
    configure_file(${sorrel_resources}/desktop/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)

    # Debian wants these compressed at the highest level, without a time stamp.
    find_program(SORREL_GZIP gzip REQUIRED)
    function(sorrel_gzip source gz)
        get_filename_component(plain ${gz} NAME_WLE)
        set(plain ${PROJECT_BINARY_DIR}/doc/gzip/${plain})
        add_custom_command(OUTPUT ${gz}
            COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
            COMMAND ${SORREL_GZIP} -9nf ${plain}
            COMMAND ${CMAKE_COMMAND} -E rename ${plain}.gz ${gz}
            DEPENDS ${source}
            VERBATIM)
    endfunction()
    configure_file(${sorrel_resources}/desktop/sorrel.1.in ${PROJECT_BINARY_DIR}/doc/sorrel.1 @ONLY)
    sorrel_gzip(${PROJECT_BINARY_DIR}/doc/sorrel.1 ${PROJECT_BINARY_DIR}/doc/sorrel.1.gz)
    sorrel_gzip(${sorrel_resources}/desktop/changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
    add_custom_target(sorrel_compressed_docs ALL
        DEPENDS ${PROJECT_BINARY_DIR}/doc/sorrel.1.gz ${PROJECT_BINARY_DIR}/doc/changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
            DESTINATION ${sorrel_docdir})
    install(FILES ${PROJECT_BINARY_DIR}/doc/sorrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
