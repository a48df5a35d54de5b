// Canonical JSON (RFC 8785) by ECMAScript's own number and string forms:
// JSON.stringify writes both as the RFC prescribes, and the default sort
// compares keys by UTF-16 code units. Reads a JSON array of documents and
// prints the array of their canonical texts.
"use strict";
const fs = require("fs");

function canonical(value) {
  if (value === null || typeof value !== "object") return JSON.stringify(value);
  if (Array.isArray(value)) return "[" + value.map(canonical).join(",") + "]";
  const keys = Object.keys(value).sort();
  return "{" + keys.map((k) => JSON.stringify(k) + ":" + canonical(value[k])).join(",") + "}";
}

const documents = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
process.stdout.write(JSON.stringify(documents.map(canonical)));
