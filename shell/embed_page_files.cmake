# Writes the C++ table of embedded page files: for each original file its key ("/name"), the
# brotli bytes from COMPRESSED_DIR and the original size. Run with cmake -P; FILES is a
# "|"-separated list of the original files.
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(entries "")
set(i 0)
foreach(f IN LISTS FILES)
  get_filename_component(name ${f} NAME)
  file(SIZE ${f} size)
  file(READ ${COMPRESSED_DIR}/${name}.br hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR stored "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char file${i}[${stored}] = {\n${bytes}};\n")
  string(APPEND entries "    {\"/${name}\", {file${i}, ${stored}}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
if(i EQUAL 0)
  set(table "std::span<const EmbeddedFile> page_files() { return {}; }\n")
else()
  set(table "std::span<const EmbeddedFile> page_files() {\n  static const EmbeddedFile files[] = {\n${entries}  };\n  return files;\n}\n")
endif()
file(WRITE ${OUTPUT}.tmp "// Generated at build time from the page folder; do not edit.
#include \"shell/page_files.hpp\"

namespace plim::shell {
namespace {
${body}}  // namespace

${table}
}  // namespace plim::shell
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
