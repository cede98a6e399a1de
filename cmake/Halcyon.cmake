# Shared build settings for Halcyon's own targets.

if(HALCYON_FUZZ)
  # Every library a fuzzer links is instrumented for coverage and the sanitizers.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(HALCYON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# Third-party archives used by reading tests; tests skip what they need when absent.
get_filename_component(HALCYON_FIXTURES_DIR "${CMAKE_SOURCE_DIR}/../shared/fixtures" ABSOLUTE)

# Warnings are errors in our own code only.
function(halcyon_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-error=deprecated-declarations)
endfunction()

# halcyon_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [QT])
# One GoogleTest program registered with CTest. QT gives it a QApplication
# (offscreen) around the test run.
function(halcyon_add_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} HalcyonQtTestMain GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} HalcyonTestSupport GTest::gtest GTest::gtest_main)
  endif()
  halcyon_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT 900
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HALCYON_FIXTURES=${HALCYON_FIXTURES_DIR};HALCYON_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# halcyon_add_fuzzer(NAME SOURCES ... LIBS ...)
# A libFuzzer program, built only with HALCYON_FUZZ=ON and clang:
#   CC=clang CXX=clang++ cmake -B build-fuzz -DHALCYON_FUZZ=ON -DHALCYON_ENGINES_ONLY=ON
function(halcyon_add_fuzzer name)
  if(NOT HALCYON_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()
