# The theme manager and the skin switch it writes.
add_library(hdrz_theme STATIC
  "${CMAKE_CURRENT_LIST_DIR}/theme_manager.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/skin_switch.cpp")
set_target_properties(hdrz_theme PROPERTIES AUTOMOC ON)
target_include_directories(hdrz_theme PUBLIC "${PROJECT_SOURCE_DIR}/src/app")
target_link_libraries(hdrz_theme PUBLIC Qt6::Widgets hdrz_resources)
