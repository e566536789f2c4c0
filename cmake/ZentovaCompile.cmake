# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra)

if(ZENTOVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZENTOVA_TSAN)
  if(ZENTOVA_SANITIZE)
    message(FATAL_ERROR "ZENTOVA_TSAN and ZENTOVA_SANITIZE cannot be combined: build them in two folders")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()


# zentova_library(NAME folder-name SOURCES ... [DEPS ...])
# One static library per subsystem folder, named zentova_<folder>.
function(zentova_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_INCLUDES" ${ARGN})
  add_library(zentova_${name} STATIC ${ARG_SOURCES})
  target_include_directories(zentova_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(ARG_DEPS)
    target_link_libraries(zentova_${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# zentova_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [NEEDS_DISPLAY])
# A GoogleTest executable whose cases CTest discovers one by one.
function(zentova_test name)
  cmake_parse_arguments(ARG "NEEDS_DISPLAY" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zentova_testsupport GTest::gtest GTest::gmock)
  if(ARG_NEEDS_DISPLAY)
    # main() starts a private Xvfb when there is no display, then a QApplication.
    target_link_libraries(${name} PRIVATE zentova_guitest_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # The folders the tests use are compiled into zentova_testsupport (tests/common).
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  # Value-parameterised cases keep their generated names, without the printed value.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${props})
endfunction()
