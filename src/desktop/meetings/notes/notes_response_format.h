#pragma once
// The structured-output instruction of a direct notes request: the
// `response_format` of the chat completion, a strict JSON Schema asking for
// the seventeen fields the notes reader takes in. Every object of it is a
// json::Value, so its members are written in ascending key order; the
// `required` lists keep the order given here.

#include "json/value.h"

namespace tarvik::desktop::meetings::notes {

// {"type": "json_schema", "json_schema": {"name": "meeting_capture_notes",
// "strict": true, "schema": the notes object schema}}. Each call builds a new
// value.
json::Value meeting_notes_response_format();

// One bullet: an object schema with `text` (string) and `children` (a text
// list), both required, no other keys.
json::Value meeting_notes_item_response_schema();

// {"type": "array", "items": {"type": "string"}}.
json::Value notes_text_array_schema();

// {"type": ["string", "null"]}.
json::Value notes_nullable_string_schema();

}  // namespace tarvik::desktop::meetings
