# Writes a C++ source file that holds the bytes of a file, for a library that
# serves them without reading anything at run time.
#   cmake -DIN=file -DOUT=source.cpp -DHEADER=name.h -DNAMESPACE=ns -DFUNCTION=name -P EmbedFile.cmake
# The source defines `std::string_view NAMESPACE::FUNCTION()`, declared in HEADER.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "EmbedFile: ${IN} is empty")
endif()
# Sixteen bytes a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${IN}" NAME)
file(WRITE "${OUT}.new" "// Generated from ${name} at build time; edit that file instead.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
constexpr unsigned char kBytes[] = {
    ${bytes}};
} // namespace

std::string_view ${FUNCTION}() {
    return {reinterpret_cast<const char*>(kBytes), sizeof kBytes};
}

} // namespace ${NAMESPACE}
")
# Rewritten only when it changed, so that what includes it is not rebuilt for nothing.
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
