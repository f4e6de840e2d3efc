# The report page's assets, embedded into kelvorn_tool_report so that the page is written with no file
# beside the program: the chart library bundled from Debian's node-vega with esbuild, and the page's
# own script and style. Included from tool/report/CMakeLists.txt, so that kelvorn_tool_report, in the same
# directory, gets the rules that make the generated source.
find_program(KELVORN_ESBUILD esbuild)
if(NOT KELVORN_ESBUILD)
  message(FATAL_ERROR "esbuild not found: install the Debian package esbuild (scripts/build-packages.txt)")
endif()
set(KELVORN_NODE_MODULES /usr/share/nodejs CACHE PATH "The folder of Debian's node modules (node-vega)")
set(report_modules vega-util vega-dataflow vega-transforms vega-view-transforms vega-encode vega-view vega-parser)
set(report_module_files "")
foreach(module IN LISTS report_modules)
  if(NOT EXISTS "${KELVORN_NODE_MODULES}/${module}/package.json")
    message(FATAL_ERROR "${module} not found in ${KELVORN_NODE_MODULES}: install the Debian package node-vega")
  endif()
  list(APPEND report_module_files "${KELVORN_NODE_MODULES}/${module}/package.json")
endforeach()

set(report_dir ${CMAKE_CURRENT_SOURCE_DIR})
set(report_bundle ${CMAKE_CURRENT_BINARY_DIR}/report/ChartLibrary.bundle.js)
add_custom_command(OUTPUT ${report_bundle}
  COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=${KELVORN_NODE_MODULES}
          ${KELVORN_ESBUILD} ${report_dir}/ChartLibrary.js --bundle --format=iife --global-name=vega
          --minify --legal-comments=inline --log-level=warning --outfile=${report_bundle}
  DEPENDS ${report_dir}/ChartLibrary.js ${report_module_files}
  COMMENT "Bundling the report's chart library"
  VERBATIM)

set(report_assets ${CMAKE_CURRENT_BINARY_DIR}/report/ReportAssets.cpp)
add_custom_command(OUTPUT ${report_assets}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${report_assets} -DHEADER=${CMAKE_CURRENT_SOURCE_DIR}/src/ReportAssets.h
          -DNAMESPACE=kelvorn::tool::report
          "-DENTRIES=ChartLibrary=${report_bundle}$<SEMICOLON>PageScript=${report_dir}/ReportPage.js$<SEMICOLON>PageStyle=${report_dir}/ReportPage.css"
          -P ${report_dir}/EmbedText.cmake
  DEPENDS ${report_bundle} ${report_dir}/ReportPage.js ${report_dir}/ReportPage.css ${report_dir}/EmbedText.cmake
  COMMENT "Embedding the report's assets"
  VERBATIM)
