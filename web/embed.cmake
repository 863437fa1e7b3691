# Writes a C++ file holding the page and the favicon as byte arrays.
function(embed var file out_var)
  file(READ ${file} hex HEX)
  file(SIZE ${file} size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
  set(${out_var} "const char ${var}_data[] = {${body} 0};\nconst std::size_t ${var}_size = ${size};\n" PARENT_SCOPE)
endfunction()

# The page with the wiki host filled in; the substitution is plain text, so nothing else changes.
if(NOT DEFINED WIKI_HOST OR WIKI_HOST STREQUAL "")
  set(WIKI_HOST "wiki.norv.example")
endif()
file(READ ${SRC_DIR}/index.html page)
string(REPLACE "@PELGRIN_WIKI_HOST@" "${WIKI_HOST}" page "${page}")
file(WRITE ${WORK_DIR}/index.html "${page}")

embed(kIndexHtml ${WORK_DIR}/index.html index)
embed(kFaviconSvg ${SRC_DIR}/favicon.svg favicon)
file(WRITE ${OUT} "#include \"web_assets.h\"\nnamespace pelgrin::web {\n${index}${favicon}}\n")
