# Writes the AppStream file from app.velorin.velorin.metainfo.xml.in. Software centres fetch
# screenshots over the web, so they are listed only when the PNGs of
# packaging/screenshots/ are published somewhere: give that folder's URL.
#
#   include(): velorin_write_metainfo(<template> <output> <version> <screenshot URL or "">)
#   script:    cmake -DTEMPLATE=... -DOUTPUT=... -DVERSION=... -DSCREENSHOT_URL=... -P metainfo.cmake

# File and caption of each screenshot, the default one first.
set(VELORIN_SCREENSHOTS
    "home.png|The day's goal, streak and what to practice next"
    "practice.png|A spoken sentence scored word by word, with coaching"
    "conversation.png|A roleplay conversation that corrects as it goes"
    "progress.png|Accuracy and speaking speed over 30 days, and sentences mastered since")

function(velorin_write_metainfo template output version screenshot_url)
  set(VELORIN_METAINFO_SCREENSHOTS "")
  if(NOT screenshot_url STREQUAL "")
    string(REGEX REPLACE "/+$" "" base "${screenshot_url}")
    set(block "  <screenshots>\n")
    set(kind default)
    foreach(entry IN LISTS VELORIN_SCREENSHOTS)
      string(REPLACE "|" ";" parts "${entry}")
      list(GET parts 0 file)
      list(GET parts 1 caption)
      string(APPEND block "    <screenshot type=\"${kind}\">\n"
                          "      <caption>${caption}</caption>\n"
                          "      <image>${base}/${file}</image>\n"
                          "    </screenshot>\n")
      set(kind extra)
    endforeach()
    string(APPEND block "  </screenshots>\n")
    set(VELORIN_METAINFO_SCREENSHOTS "${block}")
  endif()
  set(PROJECT_VERSION "${version}")
  configure_file("${template}" "${output}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  velorin_write_metainfo("${TEMPLATE}" "${OUTPUT}" "${VERSION}" "${SCREENSHOT_URL}")
endif()
