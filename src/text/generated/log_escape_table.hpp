#pragma once
// Which characters the log form of a text writes escaped (the table is generated: see the .cpp's top).

namespace dunekit::text {

// True for combining marks and for characters that are not printable: controls, format characters,
// surrogates, private-use and unassigned code points, and separators other than the ASCII space.
bool is_escaped_in_log(char32_t code_point);

}  // namespace dunekit::text
