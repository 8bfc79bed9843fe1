# Installs a build tree into a fresh prefix (cmake --install) and checks that the programs, their
# data, the desktop file and the icons land where a desktop looks for them, and that a first start
# of the installed program seeds the user's presets from the shipped ones.
#   cmake -DBUILD=<build tree> -DPREFIX=<empty folder to use> -P install_layout_check.cmake
file(REMOVE_RECURSE "${PREFIX}" "${PREFIX}-home")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${code}):\n${out}")
endif()
set(expected
  "bin/HDRZentor"
  "bin/HDRZentor2LRPlugin"
  "share/NVT/HDR Zentor 2/user-manual.md"
  "share/NVT/HDR Zentor 2/Presets.xml"
  "share/NVT/HDR Zentor 2/Preset Previews/Natural.png"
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
# A first start of the installed program, from its own folder, by a user with nothing set up: no
# settings, no data of their own, no data folders in the environment. It finds the shipped presets
# beside itself and seeds the user's presets file with them. (NVT_STARTUP_PROBE ends the program
# once its window has painted; on the offscreen platform it needs no display.)
set(home "${PREFIX}-home")
file(MAKE_DIRECTORY "${home}/config" "${home}/data" "${home}/cache" "${home}/no-data-dirs")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
          "HOME=${home}" "XDG_CONFIG_HOME=${home}/config" "XDG_DATA_HOME=${home}/data"
          "XDG_CACHE_HOME=${home}/cache" "XDG_DATA_DIRS=${home}/no-data-dirs" "XDG_CONFIG_DIRS=${home}/no-data-dirs"
          QT_QPA_PLATFORM=offscreen NVT_STARTUP_PROBE=1 "${PREFIX}/bin/HDRZentor"
  WORKING_DIRECTORY "${home}"
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 90)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the installed program did not start and end cleanly (${code}):\n${out}")
endif()
set(seeded "${home}/data/NVT/HDR Zentor 2/HDR Zentor 2/Presets/Presets.xml")
if(NOT EXISTS "${seeded}")
  file(GLOB_RECURSE made RELATIVE "${home}" "${home}/*")
  message(FATAL_ERROR "a first start did not seed the user's presets file ${seeded}; the user's folders hold:\n${made}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${seeded}" "${PREFIX}/share/NVT/HDR Zentor 2/Presets.xml"
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the seeded presets file differs from the installed Presets.xml")
endif()
file(REMOVE_RECURSE "${PREFIX}" "${home}")
