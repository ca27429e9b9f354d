# The shell: the game executable, the only target that links raylib.
find_package(OpenGL REQUIRED)
add_library(vesk_shell STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/tiles/atlas.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/world/world_draw.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/overlay.cpp)
target_include_directories(vesk_shell PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vesk_shell PUBLIC vesk_player vesk_status raylib OpenGL::GL m dl pthread)

add_executable(vesk ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
if(VESK_SANITIZE)
  target_sources(vesk PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/sanitizer_options.cpp)
endif()
target_link_libraries(vesk PRIVATE vesk_shell)
