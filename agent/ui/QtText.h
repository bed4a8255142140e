#pragma once
// Our UTF-8 strings as Qt text.

#include <QString>
#include <string>

namespace vantrel {

inline QString qtText(const std::string& value) { return QString::fromStdString(value); }

}  // namespace vantrel
