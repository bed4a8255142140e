# Writes a C++ source that returns the text of INPUT from FUNCTION.
file(READ "${INPUT}" _text)
string(FIND "${_text}" ")VANTREL_EMBED\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "#include <string_view>\nnamespace vantrel {\nstd::string_view ${FUNCTION}() {\n  static constexpr std::string_view text = R\"VANTREL_EMBED(${_text})VANTREL_EMBED\";\n  return text;\n}\n}  // namespace vantrel\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
