# The shell: the game executable and the only files that call raylib, each
# named *_shell beside the module it draws or feeds. Only these link raylib.
find_package(OpenGL REQUIRED)
add_library(vesk_shell STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/tiles/atlas_shell.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/world/world_draw_shell.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/player/input_shell.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/player/player_draw_shell.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/overlay_shell.cpp)
target_include_directories(vesk_shell PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vesk_shell PUBLIC vesk_player vesk_status raylib OpenGL::GL m dl pthread)

add_executable(vesk ${CMAKE_CURRENT_SOURCE_DIR}/main_shell.cpp)
if(VESK_SANITIZE)
  target_sources(vesk PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/sanitizer_options.cpp)
endif()
target_link_libraries(vesk PRIVATE vesk_shell)
