#pragma once
// The store's error: SQLite's result code and message, or a description of a
// row that could not be read.

#include <string>

namespace tavrin_core::db {

struct DbError {
  int code = 0;  // SQLite's primary or extended result code; 0 when not from SQLite
  std::string message;

  bool operator==(const DbError&) const = default;
};

}  // namespace tavrin_core::db
