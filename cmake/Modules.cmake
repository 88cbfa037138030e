# tolvex_module(name [DEPS targets...] [PCH headers...])
# A static library made of every .cpp under the calling folder (main.cpp files excluded).
# PCH names library headers that most of its files include, compiled once for all of them.
function(tolvex_module name)
  cmake_parse_arguments(M "" "" "DEPS;PCH" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Threads::Threads ${M_DEPS})
  if(M_PCH)
    target_precompile_headers(${name} PRIVATE ${M_PCH})
  endif()
endfunction()

# tolvex_add_test(name SOURCES files... [LIBS targets...] [XVFB] [SANITIZE] [TIMEOUT s] [COST s] [ALONE])
# LIBS defaults to every product module. XVFB runs the test under its own virtual display.
# SANITIZE also builds and runs it in the AddressSanitizer build; only those tests exist there.
# The ThreadSanitizer build (TOLVEX_TSAN) has the tests cmake/TsanTests.cmake names instead.
# COST is the test's usual time: ctest starts the costly tests first even in a fresh build
# folder, which has no timings of its own yet, instead of ending on a long one alone.
#
# The tests of one folder without XVFB or ALONE are compiled as object libraries named after
# them and linked into one program, tests_<folder>; ctest still runs each as a test of its
# own name, restricted to the tests in its sources (tests/support/TestGroupFilesMain.cpp). Per-test
# settings (target_compile_definitions, add_dependencies) go on the name as before. XVFB
# tests (one Irrlicht device per process) and ALONE ones (a process of their own, e.g. for a
# global test environment) stay programs of their own.
function(tolvex_add_test name)
  cmake_parse_arguments(T "XVFB;SANITIZE;ALONE" "TIMEOUT;COST" "SOURCES;LIBS" ${ARGN})
  if(TOLVEX_SANITIZE AND NOT T_SANITIZE)
    return()
  endif()
  if(TOLVEX_TSAN)
    set(_tsan FALSE)
    if(NOT T_XVFB)
      tolvex_is_tsan_test(${name} _tsan)
    endif()
    if(NOT _tsan)
      # The folders set up their SANITIZE tests without asking whether they exist: a
      # target that is never built takes those settings.
      if(T_SANITIZE)
        add_library(${name} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
      endif()
      return()
    endif()
  endif()
  if(NOT T_LIBS)
    set(T_LIBS tolvex_libs)
  endif()
  # _REENTRANT as SDL2's flags define it, so that every test can use the one precompiled header.
  set(defs TOLVEX_BIN_DIR="${TOLVEX_BIN_DIR}" TOLVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOLVEX_TEST_TMP="${CMAKE_BINARY_DIR}/test-tmp" _REENTRANT)
  if(T_XVFB OR T_ALONE)
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest tolvex_test_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE ${defs})
    tolvex_test_pch(${name})
    set(command $<TARGET_FILE:${name}>)
  else()
    add_library(${name} OBJECT ${T_SOURCES})
    target_link_libraries(${name} PUBLIC ${T_LIBS} GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE ${defs})
    tolvex_test_pch(${name})
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(group tests_${folder})
    get_property(groups DIRECTORY PROPERTY TOLVEX_TEST_GROUP_FILES)
    if(NOT groups)
      cmake_language(DEFER CALL _tolvex_link_test_group)
    endif()
    set_property(DIRECTORY APPEND PROPERTY TOLVEX_TEST_GROUP_FILES ${name})
    set(files)
    foreach(src ${T_SOURCES})
      get_filename_component(abs ${src} ABSOLUTE)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
      list(APPEND files ${rel})
    endforeach()
    list(JOIN files "," files)
    set(command $<TARGET_FILE:${group}> --tolvex-test-files=${files})
  endif()
  set(environment "SDL_AUDIODRIVER=dummy")
  if(T_XVFB)
    add_test(NAME ${name} COMMAND bash ${PROJECT_SOURCE_DIR}/tools/xvfb-test.sh ${command})
    list(APPEND environment "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan-mesa.supp")
  else()
    add_test(NAME ${name} COMMAND ${command})
  endif()
  if(TOLVEX_TSAN)
    # Every report fails the test (exit code 66 at its end); the suppressions cover
    # libraries we do not build, never our own code.
    list(APPEND environment
      "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:second_deadlock_stack=1:exitcode=66")
    set_tests_properties(${name} PROPERTIES LABELS tsan)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# Links a folder's grouped tests into one program once the folder's CMakeLists.txt is done:
# their objects, and every library any of them links.
function(_tolvex_link_test_group)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(group tests_${folder})
  get_property(groups DIRECTORY PROPERTY TOLVEX_TEST_GROUP_FILES)
  set(objects)
  set(libs)
  set(needs)
  foreach(group_name ${groups})
    list(APPEND objects $<TARGET_OBJECTS:${group_name}>)
    get_target_property(group_libs ${group_name} LINK_LIBRARIES)
    list(APPEND libs ${group_libs})
    get_target_property(group_needs ${group_name} MANUALLY_ADDED_DEPENDENCIES)
    if(group_needs)
      list(APPEND needs ${group_needs})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES libs)
  add_executable(${group} ${objects})
  set_target_properties(${group} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${group} PRIVATE ${libs} tolvex_test_main)
  # What a test runs or loads (add_dependencies on its name: the program's folder, a library
  # it copies) is built with its program: Ninja builds an object library's objects without
  # the targets it depends on, which the sanitizer build would otherwise leave unbuilt.
  if(needs)
    list(REMOVE_DUPLICATES needs)
    add_dependencies(${group} ${needs})
  endif()
endfunction()

# The heavy library headers every test includes, compiled once for all of them. The header is
# precompiled as position-independent code (-fPIC, as the grouped tests' object libraries
# compile); GCC refuses it for -fPIE objects, so the test programs compile -fPIC too, which
# links into the position-independent executable as well.
function(tolvex_test_pch target)
  if(NOT TARGET tolvex_test_pch)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
  target_precompile_headers(${target} REUSE_FROM tolvex_test_pch)
endfunction()
