#include "testing/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ombrel::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ombrel-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path SourceDir() {
  if (const char* s = std::getenv("OMBREL_SOURCE_DIR")) return s;
  return OMBREL_SOURCE_DIR;
}

void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream f(p, std::ios::binary);
  f << content;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool WriteSelfSignedCertificate(const std::string& cert_file, const std::string& key_file,
                                const std::string& subject_alt_name) {
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key_file +
                          "' -out '" + cert_file + "' -days 1 -subj /CN=ombrel-test -addext "
                          "subjectAltName=" + subject_alt_name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace ombrel::testing
