# Where `cmake --install` puts Kelvorn, in the usual folders: the command-line tools and the window's
# launcher on the path, the window in a folder of its own with libtavro.so and the sample TRAIN.TXT
# (it reads TRAIN.TXT from its own folder), a man page for each command, the desktop entry and the icon.
include(GNUInstallDirs)

# The window's folder, under the installation prefix.
set(KELVORN_INSTALL_PROGRAMDIR ${CMAKE_INSTALL_LIBDIR}/kelvorn)
# The same folder seen from the folder of the commands on the path: their run path and the launcher
# find it through this, so an install moved as a whole still works.
file(RELATIVE_PATH KELVORN_PROGRAMDIR_FROM_BINDIR
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/kelvorn)

find_program(KELVORN_GZIP gzip REQUIRED)
find_program(KELVORN_PATCHELF patchelf)
if(NOT KELVORN_PATCHELF)
  message(WARNING "patchelf is missing: the tools cannot be installed (apt-get install patchelf)")
endif()

# Man pages name the window's folder by this word, replaced at install time by its full path: the
# prefix is only known then (`cmake --install --prefix`, or /usr in the Debian package).
set(KELVORN_PROGRAMDIR_WORD "{program-folder}")

# kelvorn_install_man_page(<page.1>)
# Installs a man page of section 1, compressed, with the window's folder written in full.
function(kelvorn_install_man_page page)
  get_filename_component(name ${page} NAME)
  set(staged ${CMAKE_BINARY_DIR}/man/installed/${name})
  install(CODE "
    set(kelvorn_program_folder [[${KELVORN_INSTALL_PROGRAMDIR}]])
    cmake_path(ABSOLUTE_PATH kelvorn_program_folder BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\")
    file(READ [[${page}]] kelvorn_page)
    string(REPLACE [[${KELVORN_PROGRAMDIR_WORD}]] \"\${kelvorn_program_folder}\" kelvorn_page \"\${kelvorn_page}\")
    file(WRITE [[${staged}]] \"\${kelvorn_page}\")
    execute_process(COMMAND [[${KELVORN_GZIP}]] -9nf [[${staged}]] COMMAND_ERROR_IS_FATAL ANY)
    set(kelvorn_man_folder [[${CMAKE_INSTALL_MANDIR}/man1]])
    cmake_path(ABSOLUTE_PATH kelvorn_man_folder BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\")
    file(INSTALL DESTINATION \"\${kelvorn_man_folder}\" TYPE FILE FILES [[${staged}.gz]])")
endfunction()

# kelvorn_install_tool(<target>)
# Installs a command-line tool on the path with its man page, made at build time from its option
# table (<target> --help-man) and the text shared by every tool's page. Installed, the tool finds libtavro.so in the
# window's folder through a run path relative to itself; in the build folder, in its own folder as
# every program there does.
function(kelvorn_install_tool target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The installed copy's run path is set by patchelf: CMake's own edit would need room in the build's
  # run path, which it makes with empty entries, and the loader reads an empty entry as the working
  # folder.
  install(CODE "
    set(kelvorn_tool [[${CMAKE_INSTALL_BINDIR}/${target}]])
    cmake_path(ABSOLUTE_PATH kelvorn_tool BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\")
    message(STATUS \"Setting the run path of \$ENV{DESTDIR}\${kelvorn_tool}\")
    execute_process(COMMAND [[${KELVORN_PATCHELF}]] --set-rpath [[\$ORIGIN/${KELVORN_PROGRAMDIR_FROM_BINDIR}]]
      \"\$ENV{DESTDIR}\${kelvorn_tool}\" COMMAND_ERROR_IS_FATAL ANY)")
  set_property(GLOBAL APPEND PROPERTY KELVORN_TOOLS ${target})

  # The shared text is written by packaging/CMakeLists.txt, which knows every tool for SEE ALSO.
  set(include ${CMAKE_BINARY_DIR}/man/${target}.h2m)
  set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:${target}> -DINCLUDE=${include} -DOUTPUT=${page}
      -P ${PROJECT_SOURCE_DIR}/cmake/ToolManPage.cmake
    DEPENDS ${target} ${include} ${PROJECT_SOURCE_DIR}/cmake/ToolManPage.cmake
    COMMENT "Writing the man page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page})
  kelvorn_install_man_page(${page})
endfunction()
