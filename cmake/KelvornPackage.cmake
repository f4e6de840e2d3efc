# The Debian package: `cpack` in the build folder (or scripts/package.sh) makes kelvorn_<version>_<arch>.deb
# from the install rules, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Kelvorn maintainers <maintainers@kelvorn.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "search for training settings of a small neural network")
set(CPACK_PACKAGE_DESCRIPTION
  "A genetic search breeds candidates of four training settings (learning rate, momentum, hidden
neurons, epochs) and scores each by training a one-hidden-layer network on a table of numbers and
measuring its mean absolute error. The window kelvorn shows the search on TRAIN.TXT in the user's
folder ~/.local/share/kelvorn; the command-line tools run the same search headless on every core.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# Dependencies come from the shared libraries the programs load; dpkg-shlibdeps finds the package's own
# libtavro.so through the programs' run paths.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
