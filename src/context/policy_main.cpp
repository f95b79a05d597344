// tolvenar_policy: prints the "Content-Security-Policy" header the shell sends with the page,
// built from the configuration and the embedded asset table of this build, so that a test can
// serve the built front end under exactly that policy.
#include <cstdio>

#include "context/config.h"
#include "context/serve.h"

int main() {
  using namespace tolvenar::context;
  const AppContext ctx = generate_context(embedded_assets());
  auto page = serve_asset(ctx, "/index.html", "");
  if (!page || !page->csp) {
    std::fprintf(stderr, "tolvenar_policy: the embedded table has no page\n");
    return 1;
  }
  std::printf("%s\n", page->csp->c_str());
  return 0;
}
