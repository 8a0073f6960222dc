// Readable C++ type names for logs and fault reports.
#pragma once

#include <string>
#include <typeinfo>

namespace ombrel::base {

// The readable form of a mangled type name (typeid(x).name()); the name as given when it does
// not demangle.
std::string Demangle(const char* mangled);

// The dynamic type's name of *p; "nullptr" for none.
template <typename T>
std::string DynamicTypeName(const T* p) {
  return p ? Demangle(typeid(*p).name()) : "nullptr";
}

}  // namespace ombrel::base
