# The browser's build of the game: vesk.js, vesk.wasm and vesk.data (the atlas
# at assets/tiles.png), staged with the page (index.html, play.js, play.css)
# into VESK_WEB_DIR by the target
# web_site. The world folder is kept in IndexedDB (pre.js).
set(VESK_WEB_DIR "${CMAKE_BINARY_DIR}/site" CACHE PATH "Where the web_site target puts the page and the game")
set(web ${CMAKE_CURRENT_SOURCE_DIR}/platform/web)

set_target_properties(vesk PROPERTIES SUFFIX ".js")
set_property(TARGET vesk APPEND PROPERTY LINK_DEPENDS ${web}/pre.js)
target_link_options(vesk PRIVATE
  -sENVIRONMENT=web -sALLOW_MEMORY_GROWTH=1 -sFORCE_FILESYSTEM=1 -lidbfs.js
  -sEXPORTED_RUNTIME_METHODS=FS,ccall
  "SHELL:--pre-js ${web}/pre.js"
  "SHELL:--preload-file ${PROJECT_SOURCE_DIR}/assets/tiles.png@assets/tiles.png")

add_custom_target(web_site ALL
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VESK_WEB_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_WEB_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${web}/index.html ${web}/play.js ${web}/play.css $<TARGET_FILE_DIR:vesk>/vesk.js
          $<TARGET_FILE_DIR:vesk>/vesk.wasm $<TARGET_FILE_DIR:vesk>/vesk.data ${VESK_WEB_DIR}
  DEPENDS vesk ${web}/index.html ${web}/play.js ${web}/play.css
  COMMENT "The page and the game in ${VESK_WEB_DIR}"
  VERBATIM)
