#pragma once
// A small PDF writer for test and benchmark documents: the objects in order
// with a correct cross-reference table.

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace tarvik::test_support {

// Object i + 1 is objects[i]; object 1 is the catalog.
inline std::string pdf_document(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (const std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

}  // namespace tarvik::test_support
