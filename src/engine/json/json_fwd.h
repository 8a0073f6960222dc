// What a record header needs to declare its JSON functions. Records are written with
//   void WriteJson(base::JsonWriter&, const Record&);
// (keys in declared order, with the record's omission rules) and, where a record is read back
// from a file, read with
//   base::Error ReadJson(const nlohmann::json&, Record&);
// which leaves absent keys and null values at their zero value and refuses a value of the
// wrong type.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace ombrel::base {
class JsonWriter;
}
