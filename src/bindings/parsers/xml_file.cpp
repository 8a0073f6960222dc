#include "bindings/parsers/xml_file.h"

#include "base/files/read_file.h"
#include "base/formats/xml_depth.h"
#include "bindings/parsers/capped_file.h"

namespace ombrel::bindings {

base::Error loadXMLFile(const std::string& path, pugi::xml_document& doc) {
  base::Result<std::string> data = readCappedFile(path, kMaxXMLBytes);
  if (!data && base::As<base::FileTooLargeError>(data.error())) {
    return base::Error::Format("read file: file too large (more than {} bytes)", kMaxXMLBytes);
  }
  if (!data) return base::Wrap(data.error(), "read file");
  const pugi::xml_parse_result r = doc.load_buffer(data->data(), data->size(),
                                                   pugi::parse_default | pugi::parse_doctype,
                                                   pugi::encoding_auto);
  if (!r) return base::Error::Format("parse XML: {} at offset {}", r.description(), r.offset);
  TRY_WRAP(base::CheckXmlDepth(doc), "parse XML");
  for (pugi::xml_node n : doc.children()) {
    if (n.type() == pugi::node_doctype) {
      return base::Error::New("parse XML: document type declarations are not allowed");
    }
  }
  if (!doc.document_element()) return base::Error::New("parse XML: no document element");
  return {};
}

}  // namespace ombrel::bindings
