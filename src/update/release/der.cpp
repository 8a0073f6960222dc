#include "update/release/der.h"

namespace ombrel::update {

base::Result<DerRead> consumeASN1Value(std::string_view b) {
  if (b.size() < 2) return base::Failf("asn1: syntax error: data truncated");
  size_t i = 0;
  const uint8_t first = uint8_t(b[i++]);
  DerElement e;
  e.cls = first >> 6;
  e.compound = (first & 0x20) != 0;
  uint32_t tag = first & 0x1f;
  if (tag == 0x1f) {
    tag = 0;
    for (int n = 0;; ++n) {
      if (i >= b.size() || n >= 4) return base::Failf("asn1: syntax error: bad tag");
      const uint8_t c = uint8_t(b[i++]);
      if (n == 0 && c == 0x80) return base::Failf("asn1: syntax error: non-minimal tag");
      tag = (tag << 7) | (c & 0x7f);
      if (!(c & 0x80)) break;
    }
    if (tag < 0x1f) return base::Failf("asn1: syntax error: non-minimal tag");
  }
  e.tag = tag;
  if (i >= b.size()) return base::Failf("asn1: syntax error: data truncated");
  const uint8_t l = uint8_t(b[i++]);
  uint64_t len = 0;
  if (l < 0x80) {
    len = l;
  } else {
    const int n = l & 0x7f;
    if (n == 0) return base::Failf("asn1: syntax error: indefinite length found (not DER)");
    if (n > 4) return base::Failf("asn1: structure error: length too large");
    for (int k = 0; k < n; ++k) {
      if (i >= b.size()) return base::Failf("asn1: syntax error: data truncated");
      const uint8_t c = uint8_t(b[i++]);
      if (k == 0 && c == 0) return base::Failf("asn1: structure error: superfluous leading zeros in length");
      len = (len << 8) | c;
    }
    if (len < 0x80) return base::Failf("asn1: structure error: non-minimal length");
  }
  if (len > b.size() - i) return base::Failf("asn1: syntax error: data truncated");
  e.content = b.substr(i, size_t(len));
  e.full = b.substr(0, i + size_t(len));
  return DerRead{e, b.substr(i + size_t(len))};
}

base::Result<std::vector<uint64_t>> decodeObjectIdentifier(std::string_view full) {
  const DerRead r = TRY(consumeASN1Value(full));
  if (!r.rest.empty()) return base::Failf("asn1: syntax error: trailing data");
  if (r.element.cls != 0 || r.element.tag != 6 || r.element.compound || r.element.content.empty()) {
    return base::Failf("asn1: structure error: not an object identifier");
  }
  std::vector<uint64_t> arcs;
  uint64_t v = 0;
  bool start = true;
  for (size_t i = 0; i < r.element.content.size(); ++i) {
    const uint8_t c = uint8_t(r.element.content[i]);
    if (start && c == 0x80) return base::Failf("asn1: structure error: non-minimal OID arc");
    if (v > (UINT64_MAX >> 7)) return base::Failf("asn1: structure error: OID arc too large");
    v = (v << 7) | (c & 0x7f);
    start = false;
    if (!(c & 0x80)) {
      if (arcs.empty()) {
        const uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
        arcs.push_back(a);
        arcs.push_back(v - 40 * a);
      } else {
        arcs.push_back(v);
      }
      v = 0;
      start = true;
    }
  }
  if (!start) return base::Failf("asn1: syntax error: truncated OID");
  return arcs;
}

}  // namespace ombrel::update
