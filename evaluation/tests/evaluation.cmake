# Tests of the candidate evaluation and the training callbacks.

# A locale with a decimal comma for the locale-independence tests. The loader's tests compile one
# into the build folder at configure time; without them it is compiled here. If localedef or the
# locale sources are missing, the folder stays empty and those tests skip themselves.
if(DEFINED KELVORN_TEST_LOCALES)
  set(KELVORN_EVALUATION_LOCPATH ${KELVORN_TEST_LOCALES})
  add_custom_target(evaluation_test_locale)
else()
  set(KELVORN_EVALUATION_LOCPATH ${CMAKE_CURRENT_BINARY_DIR}/evaluation-locale)
  add_custom_command(
    OUTPUT ${KELVORN_EVALUATION_LOCPATH}/stamp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVORN_EVALUATION_LOCPATH}
    COMMAND sh -c "localedef -i de_DE -f UTF-8 '${KELVORN_EVALUATION_LOCPATH}/de_DE.UTF-8' >/dev/null 2>&1 || true"
    COMMAND ${CMAKE_COMMAND} -E touch ${KELVORN_EVALUATION_LOCPATH}/stamp
    VERBATIM)
  add_custom_target(evaluation_test_locale DEPENDS ${KELVORN_EVALUATION_LOCPATH}/stamp)
endif()

kelvorn_add_test(NAME evaluation_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/evaluation_values.cpp
    ${CMAKE_CURRENT_LIST_DIR}/evaluation_candidate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/callbacks_chart.cpp
  LIBS kelvorn_evaluation_testing)
target_compile_definitions(evaluation_tests PRIVATE
  KELVORN_TEST_LOCPATH="${KELVORN_EVALUATION_LOCPATH}")
add_dependencies(evaluation_tests evaluation_test_locale)

# A whole search with the real library on a small shipped table.
kelvorn_add_test(NAME evaluation_search
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/evaluation_search.cpp
  LIBS kelvorn_evaluation_testing)
target_compile_definitions(evaluation_search PRIVATE
  KELVORN_EVALUATION_DATA="${CMAKE_CURRENT_LIST_DIR}/data")

# 2,000 generations with a fast stand-in library: run under the sanitizers it shows no leak or growth.
kelvorn_add_test(NAME evaluation_longrun
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/evaluation_longrun.cpp
  LIBS kelvorn_evaluation_testing)
