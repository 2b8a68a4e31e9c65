# cmake -DHEAD=file -DNOTICES=file -DOUTPUT=file -P copyright.cmake: the package's copyright
# file, the program's own notice followed by those of the packages built into its page.
file(READ ${HEAD} head)
file(READ ${NOTICES} notices)
if(notices STREQUAL "")
    message(FATAL_ERROR "${NOTICES} is empty")
endif()
file(WRITE ${OUTPUT} "${head}${notices}")
