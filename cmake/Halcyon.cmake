# Shared build settings for Halcyon's own targets.

if(HALCYON_FUZZ)
  # Every library a fuzzer links is instrumented for coverage and the sanitizers.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(HALCYON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# lld links the large test programs in a fraction of the time ld.bfd takes.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" HALCYON_HAVE_LLD)
if(HALCYON_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Start-up: our shared libraries call their own functions directly, without
# a symbol lookup by the loader for each.
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:-Bsymbolic-functions>)
# Start-up: the static initialisers of every source (the key strings each
# header defines) lie together instead of one beside each source's code, so
# that running them faults in a few pages rather than one or two per source.
check_linker_flag(CXX "LINKER:-z,keep-text-section-prefix" HALCYON_HAVE_KEEP_TEXT_SECTION_PREFIX)
if(HALCYON_HAVE_KEEP_TEXT_SECTION_PREFIX)
  add_link_options(LINKER:-z,keep-text-section-prefix)
endif()

# Line tables only: backtraces and sanitizer reports keep their files and
# lines, objects shrink to a tenth and the build takes a fifth less. tools/setup
# builds this way; a debugger wants the full information (the default).
option(HALCYON_LINE_TABLES_ONLY "Debug information as line tables only (-g1)" OFF)
if(HALCYON_LINE_TABLES_ONLY)
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()

# Build-time cuts. Test programs spend their time in the libraries and the
# peer tools, so their own sources need no optimiser (tools/setup sets it).
# Precompiled headers spare each source of a large target the parse of Qt,
# GoogleTest and the standard library; they and batches are a developer's
# choice for incremental builds: tools/setup leaves them off, so that its
# build catches a source that does not include what it uses.
option(HALCYON_PRECOMPILED_HEADERS "Precompile the common headers of large targets" OFF)
option(HALCYON_TESTS_UNOPTIMIZED "Compile test programs' own sources without optimisation" OFF)
# Each compiler run of a Qt source spends seconds loading headers before its own
# code: the product's Qt libraries are compiled eight sources to a run.
option(HALCYON_UNITY_BUILD "Compile the product's Qt libraries in batches of sources" OFF)
# The sanitizer tree takes the shell, window and appkit libraries, which read
# no archive, from the normal tree (tools/setup builds that first).
set(HALCYON_APP_FROM "" CACHE PATH "A build tree whose shell, window and appkit libraries are linked instead of built")

set(HALCYON_PCH_STD <algorithm> <atomic> <cerrno> <cstdint> <cstdio> <cstdlib> <cstring> <functional>
  <map> <memory> <optional> <string> <utility> <vector> <fcntl.h> <sys/stat.h> <unistd.h>)
set(HALCYON_PCH_WIDGETS <QApplication> <QWidget>)
set(HALCYON_PCH_QT <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo>
  <QHash> <QList> <QObject> <QPointer> <QSet> <QString> <QStringList> <QTimer>)

# halcyon_precompile(TARGET [QT] [WIDGETS] [GTEST])
# Gives a target of three or more sources a precompiled header of the standard
# headers, plus Qt's and GoogleTest's where it uses them.
function(halcyon_precompile target)
  cmake_parse_arguments(P "QT;WIDGETS;GTEST" "" "" ${ARGN})
  if(NOT HALCYON_PRECOMPILED_HEADERS)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count LESS 3)
    return()
  endif()
  set(headers ${HALCYON_PCH_STD})
  if(P_QT)
    list(APPEND headers ${HALCYON_PCH_QT})
  endif()
  if(P_WIDGETS)
    list(APPEND headers ${HALCYON_PCH_WIDGETS})
  endif()
  if(P_GTEST)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# halcyon_compile_in_batches(TARGET)
function(halcyon_compile_in_batches target)
  if(HALCYON_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# Warnings are errors in our own code only.
function(halcyon_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-error=deprecated-declarations)
endfunction()

# halcyon_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [QT] [SHARDS n] [COST s])
# One GoogleTest program registered with CTest. QT gives it a QApplication
# (offscreen) around the test run. SHARDS n registers it as n CTest entries,
# NAME_1ofn ... NAME_nofn, each running its share of the program's tests
# (GoogleTest sharding), so that a long program runs on every core. COST s,
# about the seconds it takes, starts the long ones first on a fresh build,
# where CTest knows no times yet. Programs labelled "engine" are also run
# under the sanitizers (target engine_tests).
function(halcyon_add_test name)
  cmake_parse_arguments(T "QT" "SHARDS;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} HalcyonQtTestMain GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} HalcyonTestSupport GTest::gtest GTest::gtest_main)
  endif()
  halcyon_warnings(${name})
  if(HALCYON_TESTS_UNOPTIMIZED)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(T_QT)
    halcyon_precompile(${name} QT WIDGETS GTEST)
  elseif("${T_LIBS}" MATCHES "Qt6::|Halcyon(App|Models|Platform|CM|Installer)|Vantor")
    halcyon_precompile(${name} QT GTEST)
  else()
    halcyon_precompile(${name} GTEST)
  endif()
  if("engine" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY HALCYON_ENGINE_TEST_PROGRAMS ${name})
  endif()
  set(environment "QT_QPA_PLATFORM=offscreen;HALCYON_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(NOT T_SHARDS OR T_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 900 COST ${T_COST}
      ENVIRONMENT "${environment}")
    return()
  endif()
  math(EXPR cost "${T_COST} / ${T_SHARDS}")
  foreach(shard RANGE 1 ${T_SHARDS})
    math(EXPR index "${shard} - 1")
    add_test(NAME ${name}_${shard}of${T_SHARDS} COMMAND ${name})
    set_tests_properties(${name}_${shard}of${T_SHARDS} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 900 COST ${cost}
      ENVIRONMENT "${environment};GTEST_SHARD_INDEX=${index};GTEST_TOTAL_SHARDS=${T_SHARDS}")
  endforeach()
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

# halcyon_load_on_demand(TARGET)
# The program opens the libraries that only some archives need (cryptography,
# libarchive, libunarr) on their first use instead of at every start: it links
# the definitions of platform/ondemand in their place, and --as-needed leaves
# out every library that nothing then needs.
function(halcyon_load_on_demand target)
  if(TARGET HalcyonOnDemand AND NOT HALCYON_SANITIZE AND NOT HALCYON_FUZZ)
    target_link_libraries(${target} PRIVATE HalcyonOnDemand)
    target_link_options(${target} PRIVATE LINKER:--as-needed)
  endif()
endfunction()
