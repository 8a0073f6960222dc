// Stands in for HidHide's command-line tool in tests. Everything lives beside the program:
// each run appends its arguments, tab-separated, to "calls.log"; "--dev-list" prints
// "dev-list.txt"; a run whose first argument is a line of "fail-args" exits with code 3.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  char self[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  const std::filesystem::path dir = std::filesystem::path(std::string(self, n)).parent_path();
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? "\t" : "") + std::string(argv[i]);
  std::ofstream(dir / "calls.log", std::ios::app) << line << "\n";
  const std::string first = argc > 1 ? argv[1] : "";
  std::ifstream fail(dir / "fail-args");
  for (std::string f; std::getline(fail, f);) {
    if (f == first) return 3;
  }
  if (first == "--dev-list") {
    std::ifstream list(dir / "dev-list.txt", std::ios::binary);
    std::cout << list.rdbuf();
  }
  return 0;
}
