# Writes the bundled page as the server sends a page: every line ended by CR LF, the last one
# too. Embedded in that form (and uncompressed), the built-in page goes out from the program's
# own bytes, with no conversion and no copy.
#   cmake -DINPUT=<page.html> -DOUTPUT=<page with CR LF lines> -P page_lines.cmake
file(READ "${INPUT}" page)
string(REGEX REPLACE "\r\n|\r|\n" "\r\n" page "${page}")
if(NOT page MATCHES "\r\n$")
    string(APPEND page "\r\n")
endif()
file(WRITE "${OUTPUT}" "${page}")
