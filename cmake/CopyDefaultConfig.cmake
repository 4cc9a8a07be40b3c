# Run as a script: cmake -DSOURCE=... -DDESTINATION=... -DALIASES="ja=ja-JP;..." -P this file.
# Replaces DESTINATION with a fresh copy of SOURCE, then adds each bare-code translation table as
# a copy of its full-code table.
file(REMOVE_RECURSE "${DESTINATION}")
file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}")
foreach(alias IN LISTS ALIASES)
    string(REPLACE "=" ";" pair "${alias}")
    list(GET pair 0 short)
    list(GET pair 1 full)
    if(EXISTS "${SOURCE}/i18n/${full}.json")
        file(COPY_FILE "${SOURCE}/i18n/${full}.json" "${DESTINATION}/i18n/${short}.json")
    endif()
endforeach()
