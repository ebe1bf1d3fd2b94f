# The embedded asset table, generated from the page's build output (ui/dist)
# every time that output changes. Without a built page a placeholder page is
# embedded, so the program always builds.
find_program(GPERF_EXECUTABLE gperf REQUIRED)
pkg_check_modules(VORLIN_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

add_executable(vorlin_gen_assets ${CMAKE_CURRENT_SOURCE_DIR}/gen/gen_assets.cpp)
# The content types by extension come from lib/common's table (header only).
target_include_directories(vorlin_gen_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vorlin_gen_assets PRIVATE PkgConfig::BROTLI PkgConfig::MAGIC PkgConfig::VORLIN_GLIB)
set_target_properties(vorlin_gen_assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

set(VORLIN_UI_DIST ${PROJECT_SOURCE_DIR}/ui/dist CACHE PATH "The page's build output")
file(GLOB_RECURSE VORLIN_UI_FILES CONFIGURE_DEPENDS ${VORLIN_UI_DIST}/*)

set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${gen_dir}/assets_data.cpp ${gen_dir}/assets_keys.gperf
  COMMAND ${CMAKE_COMMAND} -E make_directory ${gen_dir}
  COMMAND vorlin_gen_assets ${VORLIN_UI_DIST} ${gen_dir}/assets_data.cpp ${gen_dir}/assets_keys.gperf
  DEPENDS vorlin_gen_assets ${VORLIN_UI_FILES}
  COMMENT "Embedding the page's files"
  VERBATIM)
add_custom_command(
  OUTPUT ${gen_dir}/assets_lookup.inc
  COMMAND ${GPERF_EXECUTABLE} --output-file=${gen_dir}/assets_lookup.inc ${gen_dir}/assets_keys.gperf
  DEPENDS ${gen_dir}/assets_keys.gperf
  COMMENT "Making the asset table's perfect hash"
  VERBATIM)

target_sources(vorlin_config PRIVATE ${gen_dir}/assets_data.cpp ${gen_dir}/assets_lookup.inc)
target_include_directories(vorlin_config PRIVATE ${gen_dir})
target_link_libraries(vorlin_config PUBLIC PkgConfig::BROTLI)
