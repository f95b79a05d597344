// skarnel-schema-tool: reads a schema in its JSON form on standard input and writes it back
// (pretty-printed, as the index meta file holds it) on standard output. A schema that does not
// read ends the tool with exit code 1 and the error text on standard error.
#include <iostream>
#include <iterator>
#include <string>

#include "skarnel/schema/schema.h"

int main() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto schema = skarnel::schema::Schema::from_json_text(text);
  if (!schema) {
    std::cerr << schema.error() << "\n";
    return 1;
  }
  std::cout << schema->to_json(/*pretty=*/true) << "\n";
  return 0;
}
