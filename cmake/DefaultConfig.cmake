# Places the default configuration beside a program, as a folder named `config`: the program's
# configuration reset restores the user's configuration folder from there. The copy holds every
# file of ui/config plus the translation tables under their bare language codes, made from the
# full-code tables (MELODANE_I18N_ALIASES, from EmbedUi.cmake), so that it matches the built-in
# tree file for file.

set(MELODANE_CONFIG_DIR ${PROJECT_SOURCE_DIR}/ui/config)
file(GLOB_RECURSE MELODANE_CONFIG_FILES CONFIGURE_DEPENDS ${MELODANE_CONFIG_DIR}/*)

# Build-tree copy beside the executable of `target`, refreshed whenever a default file changes.
function(melodane_config_beside target)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_config.stamp)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND}
            -DSOURCE=${MELODANE_CONFIG_DIR}
            -DDESTINATION=$<TARGET_FILE_DIR:${target}>/config
            "-DALIASES=${MELODANE_I18N_ALIASES}"
            -P ${PROJECT_SOURCE_DIR}/cmake/CopyDefaultConfig.cmake
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${MELODANE_CONFIG_FILES} ${PROJECT_SOURCE_DIR}/cmake/CopyDefaultConfig.cmake
        COMMENT "Placing the default configuration beside ${target}"
        VERBATIM)
    add_custom_target(${target}_config DEPENDS ${stamp})
    add_dependencies(${target} ${target}_config)
endfunction()

# The installed program finds its copy in the folder it is installed to.
set(MELODANE_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_BINDIR} CACHE STRING
    "Folder, below the install prefix, that holds the program and its default configuration")
function(melodane_install_config)
    install(DIRECTORY ${MELODANE_CONFIG_DIR}/ DESTINATION ${MELODANE_INSTALL_PROGRAM_DIR}/config)
    foreach(alias IN LISTS MELODANE_I18N_ALIASES)
        string(REPLACE "=" ";" pair "${alias}")
        list(GET pair 0 short)
        list(GET pair 1 full)
        set(source "${MELODANE_CONFIG_DIR}/i18n/${full}.json")
        if(EXISTS "${source}")
            install(FILES ${source} DESTINATION ${MELODANE_INSTALL_PROGRAM_DIR}/config/i18n
                    RENAME ${short}.json)
        endif()
    endforeach()
endfunction()
