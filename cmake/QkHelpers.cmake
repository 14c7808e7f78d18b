# Shared helpers: deliverables, static libraries, test folders and benchmarks.

set(QK_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(QK_TEST_TIMEOUT 120 CACHE STRING "Timeout of every test, in seconds, in a build without sanitizers")
set(QK_SANITIZE "" CACHE STRING "Sanitizers: address (with undefined behaviour) or thread; empty for none")
set_property(CACHE QK_SANITIZE PROPERTY STRINGS "" address thread)
# How much slower a sanitizer build runs: test timeouts and the tests' own time
# limits (qk::test::timeFactor) are multiplied by it.
if(QK_SANITIZE STREQUAL "address")
    set(QK_TIME_FACTOR_DEFAULT 3)
elseif(QK_SANITIZE STREQUAL "thread")
    set(QK_TIME_FACTOR_DEFAULT 5)
else()
    set(QK_TIME_FACTOR_DEFAULT 1)
endif()
set(QK_TIME_FACTOR ${QK_TIME_FACTOR_DEFAULT} CACHE STRING "Factor on every test's time limits")
math(EXPR QK_TEST_TIME_LIMIT "${QK_TEST_TIMEOUT} * ${QK_TIME_FACTOR}")
math(EXPR QK_DISCOVERY_TIME_LIMIT "60 * ${QK_TIME_FACTOR}")

macro(qk_setup_toolchain)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${QK_BIN_DIR})
    set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${QK_BIN_DIR})
    set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
    set(CMAKE_CXX_VISIBILITY_PRESET hidden)
    set(CMAKE_C_VISIBILITY_PRESET hidden)
    set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
    add_compile_options(-Wall -Wextra -Wno-unused-parameter)
    # A warning fails the "Test" build that CI runs (and the fuzz build, which
    # is a Test build with clang) and the "Release" build of the benchmarks. Outside libraries come in as system headers
    # (imported targets, SYSTEM folders) and stay quiet; code generated from
    # outside interface files is compiled with -w. The sanitizer builds are for
    # what happens at run time; their instrumentation makes g++ warn about
    # code it added itself (the standard library's, inlined).
    if(QK_WERROR AND CMAKE_BUILD_TYPE MATCHES "^(Test|Release)$" AND NOT QK_SANITIZE)
        add_compile_options(-Werror)
    endif()
    # The optimised build (make bench) inlines more and so sees more: its
    # warnings fail it too. g++ 12 alone reports -Wrestrict inside the standard
    # library's own string code once it is inlined at -O2 and above (a literal
    # joined to a std::string: a copy "may overlap" by an impossible length),
    # where no code of ours overlaps anything. That false report is silenced
    # for g++ 12's optimised builds only, so that a warning a user sees is
    # ours; the Test build that CI runs keeps the check.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
            AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
            AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
        add_compile_options(-Wno-restrict)
    endif()
    if(QK_SANITIZE STREQUAL "address")
        # Undefined behaviour stops the program like a memory error does.
        add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
        add_link_options(-fsanitize=address,undefined)
    elseif(QK_SANITIZE STREQUAL "thread")
        add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
        add_link_options(-fsanitize=thread)
    elseif(QK_SANITIZE)
        message(FATAL_ERROR "QK_SANITIZE is address, thread or empty, not \"${QK_SANITIZE}\"")
    endif()
    if(QK_FUZZ)
        # Every library is instrumented for coverage and checked by the
        # sanitizers; only the fuzz targets link libFuzzer's main.
        add_compile_options(-fsanitize=address,undefined -fsanitize=fuzzer-no-link
            -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
        add_link_options(-fsanitize=address,undefined)
        # The parts of the standard library that the fuzz build's compiler lacks.
        include_directories(BEFORE ${PROJECT_SOURCE_DIR}/fuzz/common/compat)
    endif()
    find_program(QK_LLD ld.lld)
    if(QK_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
    # RUNPATH (not RPATH) so a library loaded by name is found beside its loader.
    # Deliverables carry $ORIGIN only (qk_program, qk_deliverable_library), so
    # a copy of the output folder never reaches back into the build tree; test
    # binaries keep the build tree's RUNPATH.
    add_link_options(-Wl,--enable-new-dtags)
    set(CMAKE_BUILD_RPATH "$ORIGIN")
    set(CMAKE_INSTALL_RPATH "$ORIGIN")
    set(CMAKE_BUILD_WITH_INSTALL_RPATH OFF)
    find_package(Threads REQUIRED)
endmacro()

# A static PIC library that several deliverables link; each keeps its own copy
# of the library's state. RESOURCES FILE SYMBOL compiles the module's own texts
# into it (qk_compiled_resources).
function(qk_static_library name)
    cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_INCLUDE;LINK;RESOURCES" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    if(A_PUBLIC_INCLUDE)
        target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
    endif()
    if(A_LINK)
        target_link_libraries(${name} PUBLIC ${A_LINK})
    endif()
    if(A_RESOURCES)
        list(LENGTH A_RESOURCES count)
        if(NOT count EQUAL 2)
            message(FATAL_ERROR "qk_static_library(${name}) RESOURCES takes a source file and a symbol")
        endif()
        list(GET A_RESOURCES 0 source)
        list(GET A_RESOURCES 1 symbol)
        qk_compiled_resources(${name} SOURCE ${source} SYMBOL ${symbol})
    endif()
endfunction()

# A deliverable shared library: no "lib" prefix, in the common output folder,
# RUNPATH $ORIGIN, static libraries' symbols kept inside it. DEFINE names the
# macros its own sources are compiled with (the family's export switch). It
# exports its C entry points alone: the standard library's templates that its
# code instantiates (which the library's headers give default visibility) stay
# inside it; CXX_CLASSES keeps a library that exports classes as it is.
function(qk_deliverable_library name)
    cmake_parse_arguments(A "CXX_CLASSES" "" "SOURCES;LINK;INCLUDE;DEFINE" ${ARGN})
    add_library(${name} SHARED ${A_SOURCES})
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        LIBRARY_OUTPUT_DIRECTORY ${QK_BIN_DIR}
        BUILD_WITH_INSTALL_RPATH ON
        INSTALL_RPATH "$ORIGIN")
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
    if(NOT A_CXX_CLASSES)
        target_link_options(${name} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/c-entries.map)
        set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/c-entries.map)
    endif()
    if(NOT QK_FUZZ) # the sanitizer runtime is resolved from the program
        target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    if(A_INCLUDE)
        target_include_directories(${name} PUBLIC ${A_INCLUDE})
    endif()
    if(A_LINK)
        target_link_libraries(${name} PRIVATE ${A_LINK})
    endif()
    if(A_DEFINE)
        target_compile_definitions(${name} PRIVATE ${A_DEFINE})
    endif()
endfunction()

# A deliverable program in the common output folder; it links the platform
# layer, whose helper answers --help and --version.
function(qk_program name)
    cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${QK_BIN_DIR}
        BUILD_WITH_INSTALL_RPATH ON
        INSTALL_RPATH "$ORIGIN")
    target_link_libraries(${name} PRIVATE ${A_LINK} qkplatform)
endfunction()

# Installation into PREFIX/bin, where the installed files find each other as
# they do in the output folder. qk_install_deliverable marks the system's own
# programs and libraries, which "cmake --install" installs; qk_install_standin
# marks a stand-in of an outside product, installed only with
# "--component standins" (for trying the system out). Each brings the resource
# data files that qk_resource_data built for it. Anything unmarked (test
# programs, stubs, build tools) is never installed.
function(qk_install_deliverable)
    qk_install_targets(product "" ${ARGN})
endfunction()

function(qk_install_standin)
    qk_install_targets(standins EXCLUDE_FROM_ALL ${ARGN})
endfunction()

function(qk_install_targets component exclude)
    foreach(target ${ARGN})
        install(TARGETS ${target}
                RUNTIME DESTINATION bin COMPONENT ${component} ${exclude}
                LIBRARY DESTINATION bin COMPONENT ${component} ${exclude})
        install(FILES "$<TARGET_PROPERTY:${target},QK_RESOURCE_DATA>" DESTINATION bin
                COMPONENT ${component} ${exclude})
    endforeach()
endfunction()

# One GoogleTest binary per folder, labelled with the folder's label; tests are
# discovered when ctest runs, each with a timeout.
find_package(GTest REQUIRED)
include(GoogleTest)
function(qk_test_folder label)
    cmake_parse_arguments(A "" "TARGET" "SOURCES;LINK" ${ARGN})
    # Two folders of one label (the runtime's al_1 and nw_1) name their binaries apart.
    set(target test_${label})
    if(A_TARGET)
        set(target ${A_TARGET})
    endif()
    add_executable(${target} ${A_SOURCES})
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
        BUILD_RPATH "${QK_BIN_DIR}")
    target_link_libraries(${target} PRIVATE qktestsupport ${A_LINK} GTest::gtest GTest::gmock)
    target_compile_definitions(${target} PRIVATE
        QK_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    gtest_discover_tests(${target}
        TEST_PREFIX "${label}."
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT ${QK_DISCOVERY_TIME_LIMIT}
        PROPERTIES LABELS ${label} TIMEOUT ${QK_TEST_TIME_LIMIT})
endfunction()

# A Google Benchmark binary, built only with QK_BUILD_BENCH.
function(qk_benchmark name)
    cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(${name} ${A_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    target_link_libraries(${name} PRIVATE ${A_LINK} benchmark::benchmark)
endfunction()

# Resources. qk_compiled_resources compiles a resource text source into a
# constant qk::ResourceTable named SYMBOL (may be qualified, "ns::name") and
# adds it to target: a module's own texts, with no code run at load. Call it in
# the folder that creates target. qk_resource_data builds a resource data file
# (a language resource library) from a source into the output folder as OUTPUT,
# built with target.
function(qk_compiled_resources target)
    cmake_parse_arguments(A "" "SOURCE;SYMBOL" "" ${ARGN})
    if(NOT A_SOURCE OR NOT A_SYMBOL)
        message(FATAL_ERROR "qk_compiled_resources(${target}) needs SOURCE and SYMBOL")
    endif()
    get_filename_component(src ${A_SOURCE} ABSOLUTE)
    string(MAKE_C_IDENTIFIER "${A_SYMBOL}" stem)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/qkrc/${target}_${stem}.cpp)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/qkrc
        COMMAND qkrc ${src} --cpp ${out} --name ${A_SYMBOL}
        DEPENDS qkrc ${src}
        COMMENT "Compiling resources ${A_SOURCE} into ${A_SYMBOL}"
        VERBATIM)
    target_sources(${target} PRIVATE ${out})
endfunction()

function(qk_resource_data target)
    cmake_parse_arguments(A "" "SOURCE;OUTPUT" "" ${ARGN})
    if(NOT A_SOURCE OR NOT A_OUTPUT)
        message(FATAL_ERROR "qk_resource_data(${target}) needs SOURCE and OUTPUT")
    endif()
    get_filename_component(src ${A_SOURCE} ABSOLUTE)
    set(out ${QK_BIN_DIR}/${A_OUTPUT})
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${QK_BIN_DIR}
        COMMAND qkrc ${src} -o ${out}
        DEPENDS qkrc ${src}
        COMMENT "Building resource data ${A_OUTPUT}"
        VERBATIM)
    string(MAKE_C_IDENTIFIER "qkres_${A_OUTPUT}" data_target)
    add_custom_target(${data_target} DEPENDS ${out})
    add_dependencies(${target} ${data_target})
    # Installed with target (qk_install_deliverable, qk_install_standin).
    set_property(TARGET ${target} APPEND PROPERTY QK_RESOURCE_DATA ${out})
endfunction()
