# Writes a C++ source whose function returns a text file's content, for data built into the
# program. Run as: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DHEADER=<include> -DNAMESPACE=<ns>
#   -DFUNCTION=<name> -P EmbedText.cmake
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
set(out "// Generated at build time; do not edit.\n#include \"${HEADER}\"\n\n")
string(APPEND out "namespace ${NAMESPACE} {\nnamespace {\nconstexpr char kText[] = {${bytes} 0};\n}  // namespace\n\n")
string(APPEND out "std::string_view ${FUNCTION}() { return {kText, ${size}}; }\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE ${OUTPUT}.tmp "${out}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
