// Test fixtures made by peer tools: zips from Python's zipfile, mails from Python's email package.
#pragma once

#include <cstdio>
#include <string>

namespace tolvenar::extract::testing {

// Runs Debian's python3 on `script` and returns what it writes to standard output.
inline std::string python_output(const std::string& script) {
  std::string path = "/tmp/tv-extract-fixture-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) return {};
  FILE* f = ::fdopen(fd, "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  std::string out;
  if (FILE* p = ::popen(("/usr/bin/python3 " + path).c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::remove(path.c_str());
  return out;
}

// A zip of the members written by `members`, Python statements over `z` (a ZipFile, deflated).
inline std::string python_zip(const std::string& members) {
  return python_output(
      "import io, sys, zipfile\nb = io.BytesIO()\nz = zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED)\n" +
      members + "\nz.close()\nsys.stdout.buffer.write(b.getvalue())\n");
}

}  // namespace tolvenar::extract::testing
