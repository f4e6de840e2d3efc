# Tests of reading the training data file.
kelvorn_add_test(NAME loader_tests
  SOURCES loader_text_tests.cpp loader_file_tests.cpp
  LIBS kelvorn_evaluation kelvorn_evaluation_testing)
# The tests also drive the parsing core and the line sources directly.
target_include_directories(loader_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../src)

# A locale whose decimal separator is not ".", compiled into the build folder when the machine has
# localedef and the locale sources (Debian package "locales"); the test skips itself otherwise.
set(KELVORN_TEST_LOCALES ${CMAKE_BINARY_DIR}/locale)
find_program(KELVORN_LOCALEDEF localedef)
if(KELVORN_LOCALEDEF AND EXISTS /usr/share/i18n/locales/de_DE
   AND NOT EXISTS ${KELVORN_TEST_LOCALES}/de_DE.UTF-8/LC_NUMERIC)
  file(MAKE_DIRECTORY ${KELVORN_TEST_LOCALES})
  execute_process(
    COMMAND ${KELVORN_LOCALEDEF} -i de_DE -f UTF-8 ${KELVORN_TEST_LOCALES}/de_DE.UTF-8
    RESULT_VARIABLE localedef_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT EXISTS ${KELVORN_TEST_LOCALES}/de_DE.UTF-8/LC_NUMERIC)
    message(STATUS "de_DE.UTF-8 could not be compiled (localedef: ${localedef_result}); "
                   "the locale test will skip")
  endif()
endif()
kelvorn_add_test(NAME loader_locale_tests
  SOURCES loader_locale_tests.cpp
  LIBS kelvorn_evaluation kelvorn_evaluation_testing)
target_include_directories(loader_locale_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../src)
# The test points LOCPATH here before it switches the locale, so no environment set-up is needed.
target_compile_definitions(loader_locale_tests PRIVATE
  KELVORN_TEST_LOCALES="${KELVORN_TEST_LOCALES}")
