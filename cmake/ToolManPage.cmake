# Writes a tool's man page: the page its option table gives (TOOL --help-man), then the sections the
# install shares between the tools (INCLUDE: "[SECTION]" lines, then roff).
#   cmake -DTOOL=<program> -DINCLUDE=<file> -DOUTPUT=<page.1> -P ToolManPage.cmake
execute_process(COMMAND ${TOOL} --help-man OUTPUT_VARIABLE page RESULT_VARIABLE status COMMAND_ERROR_IS_FATAL ANY)
file(READ ${INCLUDE} shared)
string(REGEX REPLACE "\\[([A-Z ]+)\\]" ".SH \"\\1\"" shared "${shared}")
file(WRITE ${OUTPUT} "${page}${shared}")
