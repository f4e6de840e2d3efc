# Shared build settings, applied per target through one interface library instead of global flags.
add_library(kelvorn_options INTERFACE)
target_compile_features(kelvorn_options INTERFACE cxx_std_20)
target_compile_options(kelvorn_options INTERFACE -Wall -Wextra)
if(KELVORN_WERROR)
  target_compile_options(kelvorn_options INTERFACE -Werror)
endif()
if(KELVORN_SANITIZE)
  target_compile_options(kelvorn_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kelvorn_options INTERFACE -fsanitize=address,undefined)
endif()
# ThreadSanitizer cannot share a build with AddressSanitizer; CI runs the tests labelled `threads`
# in a build of its own.
if(KELVORN_TSAN)
  if(KELVORN_SANITIZE)
    message(FATAL_ERROR "KELVORN_TSAN and KELVORN_SANITIZE exclude each other: use two build folders")
  endif()
  target_compile_options(kelvorn_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(kelvorn_options INTERFACE -fsanitize=thread)
endif()

# Executables find libtavro.so in their own folder and nowhere else.
function(kelvorn_use_origin_rpath target)
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "\$ORIGIN")
endfunction()

# kelvorn_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [QT])
# GoogleTest executables are discovered case by case; QT marks a Qt Test executable, which runs whole
# and offscreen. LABELS go to every test of the executable (`threads`: run under ThreadSanitizer).
function(kelvorn_add_test)
  cmake_parse_arguments(ARG "QT" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE kelvorn_options ${ARG_LIBS})
  kelvorn_use_origin_rpath(${ARG_NAME})
  if(ARG_QT)
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
    set_tests_properties(${ARG_NAME} PROPERTIES ${properties})
  else()
    target_link_libraries(${ARG_NAME} PRIVATE GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
  endif()
endfunction()
