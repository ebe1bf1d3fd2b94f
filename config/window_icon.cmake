# The window icon: the pixels of the 32 x 32 icon file, decoded at build
# time into a constant array of the program.
add_executable(vorlin_gen_window_icon ${CMAKE_CURRENT_SOURCE_DIR}/gen/gen_window_icon.cpp)
target_link_libraries(vorlin_gen_window_icon PRIVATE PkgConfig::SPNG)
set_target_properties(vorlin_gen_window_icon PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

set(VORLIN_WINDOW_ICON ${PROJECT_SOURCE_DIR}/data/icons/32x32.png)
set(icon_out ${CMAKE_CURRENT_BINARY_DIR}/generated/window_icon_data.cpp)
add_custom_command(
  OUTPUT ${icon_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND vorlin_gen_window_icon ${VORLIN_WINDOW_ICON} 32 ${icon_out}
  DEPENDS vorlin_gen_window_icon ${VORLIN_WINDOW_ICON}
  COMMENT "Embedding the window icon"
  VERBATIM)
target_sources(vorlin_config PRIVATE ${icon_out})
