# Installs a build tree into a fresh prefix (cmake --install) and checks that the programs, their
# data, the desktop file and the icons land where a desktop looks for them.
#   cmake -DBUILD=<build tree> -DPREFIX=<empty folder to use> -P install_layout_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${code}):\n${out}")
endif()
set(expected
  "bin/HDRZentor"
  "bin/HDRZentor2LRPlugin"
  "share/NVT/HDR Zentor 2/user-manual.md"
  "share/NVT/HDR Zentor 2/Color Space Profiles/AdobeRGB1998.icc"
  "share/NVT/HDR Zentor 2/Color Space Profiles/ProPhoto.icm"
  "share/NVT/HDR Zentor 2/Color Space Profiles/sRGB.icm"
  "share/applications/hdrzentor.desktop"
  "share/icons/hicolor/32x32/apps/hdrzentor.png"
  "share/icons/hicolor/48x48/apps/hdrzentor.png"
  "share/icons/hicolor/256x256/apps/hdrzentor.png")
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(program HDRZentor HDRZentor2LRPlugin)
  execute_process(COMMAND test -x "${PREFIX}/bin/${program}" RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "not executable: bin/${program}")
  endif()
endforeach()
# The desktop entry starts the installed program by name and names the installed icon.
file(READ "${PREFIX}/share/applications/hdrzentor.desktop" entry)
foreach(line "[Desktop Entry]" "Type=Application" "Exec=HDRZentor" "Icon=hdrzentor")
  string(FIND "${entry}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "hdrzentor.desktop lacks '${line}'")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
