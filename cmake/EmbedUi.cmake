# Compresses the front end into the program. The npm packages supply the libraries that the pages
# load from lib/ and js/; `npm ci` must have run before the configure step.

set(MELODANE_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(MELODANE_NODE_MODULES ${PROJECT_SOURCE_DIR}/node_modules)

set(_npm_files
    "/jquery.min.js=${MELODANE_NODE_MODULES}/jquery/dist/jquery.min.js"
    "/lib/jquery.min.js=${MELODANE_NODE_MODULES}/jquery/dist/jquery.min.js"
    "/js/jquery-ui.min.js=${MELODANE_NODE_MODULES}/jquery-ui/dist/jquery-ui.min.js"
    "/lib/jquery-ui.min.js=${MELODANE_NODE_MODULES}/jquery-ui/dist/jquery-ui.min.js"
    "/lib/wavesurfer.min.js=${MELODANE_NODE_MODULES}/wavesurfer.js/dist/wavesurfer.min.js")

set(MELODANE_UI_EXTRA_FILES)
set(MELODANE_UI_EXTRA_DEPENDS)
foreach(mapping IN LISTS _npm_files)
    string(REGEX REPLACE "^[^=]*=" "" source "${mapping}")
    if(NOT EXISTS "${source}")
        message(FATAL_ERROR "${source} is missing: run `npm ci` in ${PROJECT_SOURCE_DIR} first")
    endif()
    list(APPEND MELODANE_UI_EXTRA_FILES "${mapping}")
    list(APPEND MELODANE_UI_EXTRA_DEPENDS "${source}")
endforeach()

# The translation tables under a bare language code are the same bytes as their full-code
# tables; the build adds them rather than keeping hand-made copies.
set(MELODANE_I18N_ALIASES ja=ja-JP ko=ko-KR fr=fr-FR de=de-DE es=es-ES ru=ru-RU ug=ug-UG)
foreach(alias IN LISTS MELODANE_I18N_ALIASES)
    string(REPLACE "=" ";" pair "${alias}")
    list(GET pair 0 short)
    list(GET pair 1 full)
    set(source "${MELODANE_UI_DIR}/config/i18n/${full}.json")
    if(EXISTS "${source}")
        list(APPEND MELODANE_UI_EXTRA_FILES "/config/i18n/${short}.json=${source}")
    endif()
endforeach()

file(GLOB_RECURSE MELODANE_UI_FILES CONFIGURE_DEPENDS ${MELODANE_UI_DIR}/*)

add_executable(embed_ui tools/embed_ui/embed_ui.cpp)
target_link_libraries(embed_ui PRIVATE PkgConfig::BROTLI)

set(MELODANE_EMBEDDED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_table.cpp)
add_custom_command(
    OUTPUT ${MELODANE_EMBEDDED_CPP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND embed_ui ${MELODANE_EMBEDDED_CPP} ${MELODANE_UI_DIR} ${MELODANE_UI_EXTRA_FILES}
    DEPENDS embed_ui ${MELODANE_UI_FILES} ${MELODANE_UI_EXTRA_DEPENDS}
    COMMENT "Embedding the front end"
    VERBATIM)
# The table is compiled in another folder, where this rule is not seen: a target carries it there.
add_custom_target(melodane_embedded_ui DEPENDS ${MELODANE_EMBEDDED_CPP})
