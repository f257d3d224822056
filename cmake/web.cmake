# The browser page, tarvelon.html: the converter compiled to WebAssembly from the shared sources
# with the browser back end (platform/browser/), by clang for wasm32 over Debian's wasi-libc
# headers and linked by wasm-ld, then inlined in one HTML file with the page's script
# (web/build_page.py). Built with the rest whenever clang can target wasm32; skipped with a
# message otherwise.
option(TARVELON_WEB "Build tarvelon.html when clang can target wasm32" ON)
set(TARVELON_HAVE_PAGE OFF)
if(NOT TARVELON_WEB OR CMAKE_CROSSCOMPILING)
  return()
endif()

find_program(TARVELON_WASM_CXX NAMES clang++ clang++-14 clang++-15 clang++-16)
find_program(TARVELON_WASM_LD NAMES wasm-ld wasm-ld-14 wasm-ld-15 wasm-ld-16)
find_package(Python3 COMPONENTS Interpreter)
set(wasm_target wasm32-wasi)
set(wasm_skip "")
if(NOT TARVELON_WASM_CXX)
  set(wasm_skip "clang++ is not installed (Debian: clang)")
elseif(NOT TARVELON_WASM_LD)
  set(wasm_skip "wasm-ld is not installed (Debian: lld)")
elseif(NOT Python3_Interpreter_FOUND)
  set(wasm_skip "python3 is not installed")
else()
  # A probe: the headers the sources use, compiled and linked for wasm32.
  set(probe_dir "${CMAKE_BINARY_DIR}/web/probe")
  file(MAKE_DIRECTORY "${probe_dir}")
  file(WRITE "${probe_dir}/probe.cpp"
    "#include <algorithm>\n#include <cstring>\n#include <cstdlib>\n"
    "extern \"C\" __attribute__((export_name(\"probe\"))) int probe(const char* s) { return static_cast<int>(std::strlen(s)) + (std::malloc(1) != nullptr); }\n")
  execute_process(COMMAND "${TARVELON_WASM_CXX}" --target=${wasm_target} -print-file-name=libc.a
    OUTPUT_VARIABLE TARVELON_WASI_LIBC OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE libc_found)
  execute_process(COMMAND "${TARVELON_WASM_CXX}" --target=${wasm_target} -std=c++20 -O2 -c probe.cpp -o probe.o
    WORKING_DIRECTORY "${probe_dir}" RESULT_VARIABLE probe_compiled OUTPUT_QUIET ERROR_VARIABLE probe_error)
  if(NOT probe_compiled EQUAL 0)
    set(wasm_skip "clang cannot compile for ${wasm_target} (Debian: wasi-libc, libc++-14-dev-wasm32)")
  elseif(NOT IS_ABSOLUTE "${TARVELON_WASI_LIBC}" OR NOT EXISTS "${TARVELON_WASI_LIBC}")
    set(wasm_skip "the wasi-libc library is not installed (Debian: wasi-libc)")
  else()
    execute_process(COMMAND "${TARVELON_WASM_LD}" --no-entry probe.o "${TARVELON_WASI_LIBC}" -o probe.wasm
      WORKING_DIRECTORY "${probe_dir}" RESULT_VARIABLE probe_linked OUTPUT_QUIET ERROR_VARIABLE probe_error)
    if(NOT probe_linked EQUAL 0)
      set(wasm_skip "wasm-ld cannot link for ${wasm_target}: ${probe_error}")
    endif()
  endif()
endif()
if(wasm_skip)
  message(STATUS "tarvelon.html is not built: ${wasm_skip}")
  return()
endif()
message(STATUS "tarvelon.html: built with ${TARVELON_WASM_CXX} for ${wasm_target}")
set(TARVELON_HAVE_PAGE ON)

# The same sources as every build, with the browser back end. Bulk-memory instructions make the
# copies of the record path single instructions (every browser with WebAssembly SIMD has them).
set(wasm_sources ${converter_sources} platform/textfile.cpp platform/runtime.cpp platform/browser/os_browser.cpp
    platform/browser/memory_routines.cpp platform/synchronous.cpp)
set(wasm_flags --target=${wasm_target} -std=c++20 -O2 -mbulk-memory -fno-exceptions -fno-rtti
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror
    "-DTARVELON_VERSION=\"${PROJECT_VERSION}\"")
set(wasm_objects "")
foreach(source ${wasm_sources})
  get_filename_component(stem "${source}" NAME_WE)
  set(object "${CMAKE_BINARY_DIR}/web/${stem}.o")
  set(extra "")
  if(stem STREQUAL "memory_routines" OR stem STREQUAL "convert" OR stem STREQUAL "short_fields_16")
    set(extra -msimd128)
  endif()
  add_custom_command(OUTPUT "${object}"
    COMMAND "${TARVELON_WASM_CXX}" ${wasm_flags} ${extra} -MD -MF "${object}.d" -c "${PROJECT_SOURCE_DIR}/${source}" -o "${object}"
    DEPENDS "${PROJECT_SOURCE_DIR}/${source}"
    DEPFILE "${object}.d"
    COMMENT "Compiling ${source} for WebAssembly"
    VERBATIM)
  list(APPEND wasm_objects "${object}")
endforeach()

set(TARVELON_WASM "${CMAKE_BINARY_DIR}/web/tarvelon.wasm")
add_custom_command(OUTPUT "${TARVELON_WASM}"
  COMMAND "${TARVELON_WASM_LD}" --no-entry --export=__main_argc_argv --export=__wasm_call_ctors
          -z stack-size=262144 --strip-debug ${wasm_objects} "${TARVELON_WASI_LIBC}" -o "${TARVELON_WASM}"
  DEPENDS ${wasm_objects}
  COMMENT "Linking the WebAssembly module"
  VERBATIM)

set(TARVELON_PAGE "${CMAKE_BINARY_DIR}/tarvelon.html")
set(page_inputs web/page.html web/page.css web/cuts.js web/letters.js web/preview.js web/cutedit.js web/handles.js
    web/files.js web/run.js web/outcome.js web/page.js web/engine.js web/worker.js web/build_page.py)
list(TRANSFORM page_inputs PREPEND "${PROJECT_SOURCE_DIR}/")
add_custom_command(OUTPUT "${TARVELON_PAGE}"
  COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/web/build_page.py" "${PROJECT_SOURCE_DIR}/web" "${TARVELON_WASM}"
          "${PROJECT_VERSION}" "${TARVELON_PAGE}"
  DEPENDS "${TARVELON_WASM}" ${page_inputs}
  COMMENT "Making tarvelon.html"
  VERBATIM)
add_custom_target(tarvelon_page ALL DEPENDS "${TARVELON_PAGE}")
