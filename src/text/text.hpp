#pragma once
// UTF-8 text helpers: validation, lossy decoding, trimming of Unicode white space, and the quoted,
// escaped form in which a log line shows outside text (the update log shows the head of an answer so).

#include <cstddef>
#include <string>
#include <string_view>

namespace dunekit::text {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD (one per maximal subpart, as
// the Unicode standard recommends).
std::string decode_utf8_lossy(std::string_view bytes);

// The text without leading and trailing characters of the Unicode White_Space property.
std::string_view trim_white_space(std::string_view text);

// The first `max_chars` characters of the text in double quotes. Backslash and double quote get a
// backslash; tab, CR, LF and NUL are written \t \r \n \0; combining marks and characters that are not
// printable are written \u{hex}; everything else stays as it is.
std::string quote_for_log(std::string_view text, std::size_t max_chars);

// A value from outside (a version, an address) as one log line may hold it: unchanged when every
// character is printable, otherwise the whole text in the quoted form above, so that it cannot end the
// line or forge another.
std::string loggable(std::string_view text);

// The text with the password of every address in it ("scheme://user:password@host…") replaced by "***",
// so that log lines never hold one.
std::string mask_passwords(std::string_view text);

}  // namespace dunekit::text
