# quillory_header_digest(OUT seed header...): the SHA-256 of seed and of each
# header's name and text, the headers relative to the calling folder. A module
# built against other headers than the program's gets another digest and is
# refused before any of its code runs; the build is configured again when one
# of them changes.
function(quillory_header_digest out seed)
  set(input "${seed}")
  foreach(header ${ARGN})
    file(READ ${header} text)
    string(APPEND input "${header}\n${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  endforeach()
  string(SHA256 digest "${input}")
  set(${out} ${digest} PARENT_SCOPE)
endfunction()
