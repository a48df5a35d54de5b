#pragma once
// The JSON texts of the device's signed requests: the canonical text whose
// SHA-256 a request's signature covers, in the form of the service that
// checks it, and the compact text of a request body. Not the canonical form
// of sealed sync records, which has its own writer.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrin_core::support::request_json {

using Json = nlohmann::ordered_json;

// The two services' canonical texts differ in one character: the speech
// service has U+007F escaped, the sync service has it as it stands.
enum class Form { Speech, Sync };

// Appends the canonical text: no whitespace, object members sorted by the
// UTF-8 bytes of their keys at every level, array elements in order,
// integers in decimal, other numbers as float_text writes them.
void write_canonical(const Json& value, Form form, std::string& out);
std::string canonical_text(const Json& value, Form form);

// Appends `text` as a pure-ASCII string literal, quotes included: the
// quote, the backslash and "/" escaped, the short escapes for backspace,
// tab, line feed, form feed and carriage return, and every other character
// outside U+0020 to U+007E as \u escapes of its UTF-16 code units. Invalid
// UTF-8 reads as U+FFFD, one for each invalid sequence.
void write_string(std::string_view text, Form form, std::string& out);

// Lower-case hexadecimal SHA-256 of the canonical text (64 characters).
std::string payload_hash(const Json& value, Form form);

// The shortest digits that read back to the same double: plain from the
// 10^-5 to the 10^15 place (a whole number with ".0"), otherwise with an
// exponent ("1e21", "1.5e-7"); "null" for values JSON cannot hold.
std::string float_text(double value);

// Compact JSON as the JSON library writes it: no whitespace, members in
// insertion order, only the quote, the backslash and characters below
// U+0020 escaped, invalid UTF-8 replaced by U+FFFD.
void write_compact(const Json& value, std::string& out);
std::string compact_text(const Json& value);

}  // namespace tavrin_core::support::request_json
