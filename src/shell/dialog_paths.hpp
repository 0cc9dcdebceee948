#pragma once
// What the save dialog makes of the name the user typed, apart from GTK so that it can be checked
// without a display.

#include <string>
#include <string_view>

namespace velm::shell {

// The path with "." + extension appended when its file name has no extension of its own (nothing
// after its last ".", or its only "." leading the name, as in ".md"); a name that ends in "." takes
// the extension after that dot. An empty extension (a filter of every file) leaves the path as it is.
std::string with_filter_extension(std::string_view path, std::string_view extension);

} // namespace velm::shell
